#include "run_control.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "field_decoder.h"
#include "hostlib.h"
#include "input_reader.h"
#include "messages.h"
#include "module_list.h"
#include "options.h"
#include "sequence_parser.h"

namespace {

uint32_t sequence_number = 0;
uint32_t invalid_count = 0;
bool seen_start = false;

constexpr char start_marker[] = "<START:";
constexpr int marker_length = sizeof start_marker - 1;

[[noreturn]] void library_failure(int code)
{
    const char *text = zor_error_make_message(code);
    fatal_error(text ? text : "Datafile library error");
}

void hand_over_sequence()
{
    if (!silent)
        std::printf("Data received, %u module(s)\n", module_count);
    if (module_count == 0)
        return;
    if (!silent)
        std::fputs("Appending modules\n", stdout);
    if (int code = zor_host_append(module_list))
        library_failure(code);
    if (!silent)
        std::fputs("Done.\n", stdout);
}

// One pass: wait for a marker, parse the sequence, hand it over.
int run_pass()
{
    ++sequence_number;
    if (!silent)
        std::printf("\n\nWaiting for data #%u\n", sequence_number);
    int outcome = find_start_marker();
    if (outcome == outcome_complete) {
        seen_start = true;
        if (detail_mode())
            std::fputs("Receiving data\n", stdout);
        outcome = parse_sequence();
        if (outcome == outcome_complete)
            hand_over_sequence();
    }
    release_module_list();
    return outcome;
}

// Runs passes while they end well or with bad data; returns the outcome of
// the last pass.
int run_passes()
{
    for (;;) {
        int outcome = run_pass();
        if (outcome == outcome_bad_data)
            ++invalid_count;
        else if (outcome != outcome_complete)
            return outcome;
    }
}

// A write that fails must fail as a call, not end the process: with
// standard output piped into a reader that has gone (`zor2dat ... | head`),
// a progress line must not cost the sequences still to come, and a write
// of the datafile library past the file size limit must end in its error
// message, not in a kill that leaves a temporary file behind.
void ignore_write_failure_signals()
{
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

// Removes the datafile library's variables so that the -o name governs.
void drop_library_environment()
{
    if (!std::getenv("ZOR_DATA_PATH") && !std::getenv("ZOR_DATA_NAME"))
        return;
    if (!silent)
        std::fputs("Ignoring ZOR_DATA_PATH/ZOR_DATA_NAME environment variables as '-o' is specified",
                   stdout);
    unsetenv("ZOR_DATA_NAME");
    unsetenv("ZOR_DATA_PATH");
}

int finish_run(int last_outcome)
{
    if (invalid_count > 0)
        std::printf("\n%u invalid data sequence(s), they were ignored\n", invalid_count);
    if (last_outcome == outcome_end_inside) {
        std::fputs("\n*** zor2dat: Aborted by user\n", stdout);
        return 1;
    }
    if (last_outcome == outcome_read_error)
        fatal_error("Aborted by transmission error");
    if (!silent)
        std::printf("End of \"%s\" reached. Program ended.\n\n", input_path ? input_path : "stdin");
    if (!seen_start)
        fatal_error("No coverage data in input");
    return 0;
}

}  // namespace

int find_start_marker()
{
    // A "<" that ended the sequence before as bad data may begin a marker.
    int place = last_input_char == '<' ? 1 : 0;
    for (;;) {
        int c = read_input_char();
        if (c < 0)
            return c == end_of_input ? outcome_end_between : outcome_read_error;
        if (c == start_marker[place]) {
            if (++place == marker_length)
                return outcome_complete;
        } else {
            place = c == '<' ? 1 : 0;
        }
    }
}

void reset_receiver(input_read_function read, void *context)
{
    reset_run_settings();
    reset_input_reader(read, context);
    clear_field_decoder();
    release_module_list();
    module_count = 0;
    sequence_number = 0;
    invalid_count = 0;
    seen_start = false;
}

int run_receiver(int argc, char **argv)
{
    ignore_write_failure_signals();
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);

    if (int code = zor_host_init())
        library_failure(code);

    const bool stdin_is_terminal = isatty(STDIN_FILENO);
    if (argc == 1 && stdin_is_terminal) {
        print_usage();
        return 0;
    }

    parse_options(argc, argv);
    if (argc > 1 && !input_path && stdin_is_terminal)
        fatal_error("No input; give it either with -i option or by a pipe");

    if (!silent)
        std::printf("\nStarting ZOR++ Host-Target receiver v%s\n", version_text());
    if (brief && !silent)
        std::fputs("Brief mode\n", stdout);
    input_line = 1;
    input_column = 0;
    if (output_name)
        drop_library_environment();

    return finish_run(run_passes());
}
