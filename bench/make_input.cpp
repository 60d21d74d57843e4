// make_input.cpp - writes a realistic encoded coverage log of a chosen size
// into a file, for the whole-process benchmarks (run_benchmarks.sh).
//
//   zor_make_input [--framing raw|prefix] [--size SIZE] [--seed N]
//                  [--line LENGTH] [--crlf] [--zero-run K] OUTPUT
//
// SIZE in bytes, or with the suffix k, M or G (powers of 1000); the log ends
// with the sequence that reaches it.  The same options give the same bytes.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "input_generator.h"

namespace {

// Prints the reason and the usage to stderr and ends the process with status 2; failing to create
// or write the file returns 1 instead.
[[noreturn]] void usage_error(const char *why)
{
    std::fprintf(stderr,
                 "zor_make_input: %s\n"
                 "usage: zor_make_input [--framing raw|prefix] [--size SIZE[k|M|G]] [--seed N]\n"
                 "                      [--line LENGTH] [--crlf] [--zero-run K] OUTPUT\n",
                 why);
    std::exit(2);
}

uint64_t parse_number(const char *text, bool allow_suffix)
{
    char *end = nullptr;
    errno = 0;
    // Base 10; a value past unsigned long long (ERANGE) or a text with no digits is refused.
    unsigned long long value = std::strtoull(text, &end, 10);
    if (errno != 0 || end == text)
        usage_error("bad number");
    uint64_t scale = 1;
    // At most one suffix character, then nothing: 5M gives 5000000, while 5MB, or 5k where no
    // suffix is allowed, is a bad number.
    if (allow_suffix && *end != '\0') {
        switch (*end++) {
        case 'k': scale = 1000; break;
        case 'M': scale = 1000 * 1000; break;
        case 'G': scale = 1000 * 1000 * 1000; break;
        default: usage_error("bad size suffix");
        }
    }
    if (*end != '\0')
        usage_error("bad number");
    return value * scale;
}

}  // namespace

int main(int argc, char **argv)
{
    zor_bench::log_options options;
    const char *output = nullptr;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Takes the next argument as this option's value and moves i past it, so the loop does not
        // read it as an option or as the output.
        auto value = [&]() -> const char * {
            if (i + 1 >= argc)
                usage_error("missing value");
            return argv[++i];
        };
        if (arg == "--framing") {
            std::string mode = value();
            if (mode == "raw")
                options.framing = zor_bench::log_framing::raw;
            else if (mode == "prefix")
                options.framing = zor_bench::log_framing::line_prefix;
            else
                usage_error("framing is raw or prefix");
        } else if (arg == "--size") {
            options.target_bytes = parse_number(value(), true);
        } else if (arg == "--seed") {
            options.seed = parse_number(value(), false);
        } else if (arg == "--line") {
            options.line_length = parse_number(value(), false);
        } else if (arg == "--crlf") {
            options.line_end = "\r\n";
        } else if (arg == "--zero-run") {
            options.zero_run_min = static_cast<uint32_t>(parse_number(value(), false));
        } else if (!arg.empty() && arg[0] == '-') {
            usage_error("unknown option");
        } else if (output) {
            usage_error("one output file only");
        } else {
            output = argv[i];
        }
    }
    if (!output)
        usage_error("no output file");

    // The file is made before the log, so a name that cannot be created fails before any
    // generating.
    std::FILE *file = std::fopen(output, "wb");
    if (!file) {
        std::fprintf(stderr, "zor_make_input: cannot create %s: %s\n", output, std::strerror(errno));
        return 1;
    }
    bool written = true;
    zor_bench::log_summary summary;
    try {
        summary = zor_bench::generate_log(options, [&](std::string_view piece) {
            // After the first short write, written stays false and the && skips further writes,
            // while generation runs to its end.
            written = written && std::fwrite(piece.data(), 1, piece.size(), file) == piece.size();
        });
    } catch (const std::exception &e) {
        std::fclose(file);
        std::remove(output);
        usage_error(e.what());
    }
    // fclose is checked as well, since buffered bytes reach the file only there and can fail to.
    if (std::fclose(file) != 0 || !written) {
        std::fprintf(stderr, "zor_make_input: cannot write %s\n", output);
        std::remove(output);
        return 1;
    }
    std::printf("%s: %llu bytes, %llu sequences, %llu modules\n", output,
                static_cast<unsigned long long>(summary.bytes),
                static_cast<unsigned long long>(summary.sequences),
                static_cast<unsigned long long>(summary.modules));
    return 0;
}
