// receiver_fuzzer.cpp - the whole receiver over arbitrary input text: the
// command line, both framings, the field decoder, the parser, run control
// and the datafile library behind it.
//
// An input is one byte of settings followed by the text:
//   bit 0     -b
//   bit 1     -s
//   bit 2     -o <scratch folder>/out   (".dat" is appended)
//   bit 3     the stream fails with a read error where the text ends,
//             instead of reaching the end of input
//   bits 4-6  how many bytes one read of the stream delivers at most, as a
//             pipe delivers what has arrived: 1, 2, 3, all, 5, 8, 13, 64
//             (0x30-0x3F, the ASCII digits among them, read all at once,
//             which keeps the seeds readable: "0<START:...")
// The receiver reads the text as its -i file.  Without -o every module
// goes to <scratch folder>/fuzz.dat through ZOR_DATA_PATH and
// ZOR_DATA_NAME, so no data-file name from the input is ever used as a
// path.  Both datafiles are removed after every run.
//
// Every input is run twice: with the reads it asks for, and with reads of
// one byte (of all at once, when it asks for one byte).  How the stream
// cuts the text must change nothing: standard output, standard error, the
// exit code and the datafiles must be the same byte for byte, or the
// target aborts and shows both.  Standard output and standard error go
// into memory while the receiver runs.
//
// The receiver keeps all of its state in process-wide variables and ends
// the process on its fatal paths.  To run one input after another in one
// process, every run starts with reset_receiver, which puts all of that
// state back and has the reader read the text through a read function of
// this file; the target is linked with --wrap for exit, malloc, calloc and
// free:
//   - exit, while an input runs, jumps back here (the receiver's exit codes
//     are not failures; only sanitizer reports and signals are);
//   - malloc and calloc from the receiver draw on a budget per input, as an
//     address-space limit would: a hostile input can ask for a 16 GiB array
//     in six characters, and a refused allocation takes the receiver's own
//     "Out of memory" path (a fatal error, exit code 1);
//   - the newest module record (the receiver's one calloc of a record) is
//     remembered until it is freed, so that a record still being filled
//     when a fatal error ends the run is freed with the module list, and the
//     leak detector only sees what the receiver really loses.
#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>

#include "module_list.h"
#include "run_control.h"

extern "C" {
[[noreturn]] void __real_exit(int code);
void *__real_malloc(size_t size);
void *__real_calloc(size_t count, size_t size);
void __real_free(void *block);
}

namespace {

// What the receiver may allocate in all during one run.  Far above what
// any seed needs; low enough that the largest input a fuzzer makes cannot
// fill memory (zero runs turn a few bytes into millions of fields) or take
// more than about a second.
constexpr size_t allocation_budget = size_t{64} << 20;

// Bytes per read of the stream by settings bits 4-6; 0 is "all asked for".
constexpr size_t read_sizes[8] = {1, 2, 3, 0, 5, 8, 13, 64};

bool receiver_running = false;  // while true, exit jumps back
std::jmp_buf exit_point;
int exit_code = 0;
size_t budget_left = 0;
module_record *newest_record = nullptr;

std::string scratch_folder;
std::string output_option;  // "<scratch>/out"
std::string datafiles[2];   // what the library may write: fuzz.dat, out.dat

// What one run of the receiver left behind.
struct run_result {
    std::string output;
    std::string errors;
    int exit_code = 0;
    std::string datafiles[2];

    bool operator==(const run_result &) const = default;
};

// The text as a stream, read in pieces, ending in end of input or a read
// error.
struct text_stream {
    const uint8_t *bytes;
    size_t size;
    size_t position;
    size_t read_size;
    bool fail_at_end;
};

ssize_t read_text_stream(void *context, unsigned char *buffer, size_t size)
{
    auto *text = static_cast<text_stream *>(context);
    if (text->position == text->size) {
        if (!text->fail_at_end)
            return 0;
        errno = EIO;
        return -1;
    }
    size_t count = std::min(size, text->size - text->position);
    if (text->read_size != 0)
        count = std::min(count, text->read_size);
    std::memcpy(buffer, text->bytes + text->position, count);
    text->position += count;
    return static_cast<ssize_t>(count);
}

bool take_from_budget(size_t size)
{
    if (!receiver_running)
        return true;
    if (size > budget_left)
        return false;
    budget_left -= size;
    return true;
}

std::string read_whole_file(const std::string &path)
{
    std::string bytes;
    if (FILE *file = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        size_t count;
        while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0)
            bytes.append(buffer, count);
        std::fclose(file);
    }
    return bytes;
}

void remove_datafiles()
{
    for (const std::string &path : datafiles) {
        unlink(path.c_str());
        unlink((path + ".lock").c_str());
    }
}

void remove_scratch_folder()
{
    remove_datafiles();
    rmdir(scratch_folder.c_str());
}

// A folder for the datafiles, in memory where the machine offers one: the
// library syncs every datafile it writes.
void make_scratch_folder()
{
    const char *base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : std::getenv("TMPDIR");
    std::string pattern = std::string(base ? base : "/tmp") + "/zor-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        std::abort();
    }
    scratch_folder = pattern;
    output_option = scratch_folder + "/out";
    datafiles[0] = scratch_folder + "/fuzz.dat";
    datafiles[1] = scratch_folder + "/out.dat";
    std::atexit(remove_scratch_folder);
}

// Runs the receiver; returns its exit code when it returns or exits.
int run_main(int argc, char **argv)
{
    budget_left = allocation_budget;
    newest_record = nullptr;
    receiver_running = true;
    if (setjmp(exit_point) == 0)
        exit_code = run_receiver(argc, argv);
    receiver_running = false;
    return exit_code;
}

ssize_t append_to_text(void *cookie, const char *bytes, size_t size)
{
    static_cast<std::string *>(cookie)->append(bytes, size);
    return static_cast<ssize_t>(size);
}

FILE *open_text_sink(std::string &text)
{
    FILE *sink = fopencookie(&text, "w", {nullptr, append_to_text, nullptr, nullptr});
    if (!sink) {
        std::perror("fopencookie");
        std::abort();
    }
    return sink;
}

// Streams into memory in the place of standard output and standard error
// (the receiver makes both unbuffered, which a cookie stream allows).
struct captured_output {
    FILE *saved_out = stdout, *saved_err = stderr;

    explicit captured_output(run_result &result)
    {
        stdout = open_text_sink(result.output);
        stderr = open_text_sink(result.errors);
    }

    ~captured_output()
    {
        std::fclose(stdout);
        std::fclose(stderr);
        stdout = saved_out;
        stderr = saved_err;
    }
};

// One run of the receiver over the text, read `read_size` bytes at a time.
run_result run_receiver(int argc, char **argv, const uint8_t *bytes, size_t size,
                        size_t read_size, bool fail_at_end)
{
    text_stream stream = {bytes, size, 0, read_size, fail_at_end};
    // The reader reads this stream instead of opening "fuzz-input".
    reset_receiver(read_text_stream, &stream);
    setenv("ZOR_DATA_PATH", scratch_folder.c_str(), 1);
    setenv("ZOR_DATA_NAME", "fuzz.dat", 1);

    run_result result;
    {
        captured_output capture(result);
        result.exit_code = run_main(argc, argv);
    }

    // After a fatal error: the record being filled, then the list.
    if (newest_record != nullptr && newest_record != module_list)
        free_module_record(newest_record);
    newest_record = nullptr;
    reset_receiver();
    for (int i = 0; i < 2; ++i)
        result.datafiles[i] = read_whole_file(datafiles[i]);
    remove_datafiles();
    return result;
}

void show_result(const char *title, const run_result &result)
{
    std::fprintf(stderr, "---- %s: exit code %d\n---- standard output:\n", title, result.exit_code);
    std::fwrite(result.output.data(), 1, result.output.size(), stderr);
    std::fputs("\n---- standard error:\n", stderr);
    std::fwrite(result.errors.data(), 1, result.errors.size(), stderr);
    for (int i = 0; i < 2; ++i)
        std::fprintf(stderr, "\n---- %s: %zu bytes\n", datafiles[i].c_str(), result.datafiles[i].size());
}

}  // namespace

extern "C" [[noreturn]] void __wrap_exit(int code)
{
    if (!receiver_running)
        __real_exit(code);
    exit_code = code;
    std::longjmp(exit_point, 1);
}

extern "C" void *__wrap_malloc(size_t size)
{
    return take_from_budget(size) ? __real_malloc(size) : nullptr;
}

extern "C" void *__wrap_calloc(size_t count, size_t size)
{
    size_t total;
    if (__builtin_mul_overflow(count, size, &total) || !take_from_budget(total))
        return nullptr;
    void *block = __real_calloc(count, size);
    if (receiver_running && count == 1 && size == sizeof(module_record))
        newest_record = static_cast<module_record *>(block);
    return block;
}

extern "C" void __wrap_free(void *block)
{
    if (block != nullptr && block == newest_record)
        newest_record = nullptr;
    __real_free(block);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Detail lines show time stamps as local dates.
    setenv("TZ", "UTC", 1);
    tzset();
    make_scratch_folder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const unsigned settings = size > 0 ? data[0] : 0x30;
    const uint8_t *text = size > 0 ? data + 1 : data;
    const size_t text_size = size > 0 ? size - 1 : 0;
    const size_t read_size = read_sizes[(settings >> 4) & 7];
    const bool fail_at_end = (settings & 8) != 0;

    char program[] = "zor2dat", input_flag[] = "-i", input_name[] = "fuzz-input";
    char brief_flag[] = "-b", silent_flag[] = "-s", output_flag[] = "-o";
    char *argv[9] = {program, input_flag, input_name};
    int argc = 3;
    if (settings & 1)
        argv[argc++] = brief_flag;
    if (settings & 2)
        argv[argc++] = silent_flag;
    if (settings & 4) {
        argv[argc++] = output_flag;
        argv[argc++] = output_option.data();
    }
    argv[argc] = nullptr;

    const run_result asked = run_receiver(argc, argv, text, text_size, read_size, fail_at_end);
    const size_t other_size = read_size == 1 ? 0 : 1;
    const run_result other = run_receiver(argc, argv, text, text_size, other_size, fail_at_end);
    if (!(asked == other)) {
        std::fprintf(stderr, "The receiver's result depends on how the stream cuts the text.\n");
        show_result("reads as asked", asked);
        show_result(other_size == 1 ? "reads of one byte" : "reads of all at once", other);
        std::abort();
    }
    return 0;
}
