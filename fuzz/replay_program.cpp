// replay_program.cpp - runs the built zor2dat on every file of the
// receiver's fuzz corpus, as a process of its own.
//
//   fuzz_replay_program <zor2dat> <folder>...
//
// Each file is taken as fuzz_receiver takes it: bits 0-2 of the first byte
// add -b, -s and -o, the rest is the -i file.  A file is read whole and
// ends in end of input, so the settings of the stream (bits 3-6: a read
// error at the end, short reads) play no part here; the replay through the
// fuzz target itself (receiver_replay) keeps them.  Exit codes 0 and 1
// pass; a signal, any other exit code, or a sanitizer report on standard
// error fails.  Fails as well when the folders hold no file at all.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "corpus_files.h"
#include "sanitizer.h"

namespace fs = std::filesystem;

namespace {

// The limits of the fuzz target's allocation budget, for the program run
// as a process: a refused allocation is its "Out of memory" path.
constexpr char address_sanitizer_options[] =
    "allocator_may_return_null=1:max_allocation_size_mb=64:exitcode=99";
constexpr char undefined_sanitizer_options[] = "print_stacktrace=1:exitcode=99";
// How sanitizer reports begin ("WARNING: AddressSanitizer failed to
// allocate" is the refused allocation, which is no failure).
constexpr const char *sanitizer_reports[] = {
    "ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "ERROR: UndefinedBehaviorSanitizer",
    "runtime error:"};
constexpr rlim_t address_space_limit = rlim_t{1} << 30;
constexpr auto time_per_input = std::chrono::seconds(60);

std::string read_file(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void write_file(const fs::path &path, const char *data, size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data, static_cast<std::streamsize>(size));
    if (!out) {
        std::fprintf(stderr, "fuzz_replay: cannot write %s\n", path.c_str());
        std::exit(2);
    }
}


// The environment of the runs: the datafile library's variables point
// into the scratch folder, dates are UTC, the sanitizers get the limits
// (after whatever options the replay itself was given).
std::vector<std::string> run_environment(const std::string &scratch)
{
    auto options = [](const char *name, const std::string &ours) {
        const char *given = std::getenv(name);
        const std::string value = given != nullptr && *given != '\0' ? given + (":" + ours) : ours;
        return std::string(name) + "=" + value;
    };
    return zor_test::base_environment({options("ASAN_OPTIONS", address_sanitizer_options),
                                       options("UBSAN_OPTIONS", undefined_sanitizer_options),
                                       "ZOR_DATA_PATH=" + scratch, "ZOR_DATA_NAME=fuzz.dat"});
}

int replay_receiver(const std::string &program, char **folders, int count)
{
    const zor_test::temp_folder scratch_folder;
    if (scratch_folder.path().empty()) {
        std::perror("fuzz_replay: mkdtemp");
        return 2;
    }
    const fs::path scratch = scratch_folder.path();
    zor_test::child_setup setup;
    setup.program = program;
    setup.env = run_environment(scratch.string());
    setup.work_dir = scratch.string();
    if (!zor_test::under_address_sanitizer)
        setup.limits.emplace_back(RLIMIT_AS, address_space_limit);

    int failures = 0, exit_codes[2] = {0, 0};
    std::error_code ignored;
    const std::vector<fs::path> files = corpus_files(folders, count);
    if (files.empty()) {
        std::fprintf(stderr, "fuzz_replay: no corpus file found\n");
        return 2;
    }
    for (const fs::path &file : files) {
        const std::string bytes = read_file(file);
        const unsigned settings = bytes.empty() ? 0 : static_cast<unsigned char>(bytes[0]);
        const size_t skip = bytes.empty() ? 0 : 1;
        write_file(scratch / "input", bytes.data() + skip, bytes.size() - skip);

        setup.args = {"-i", "input"};
        if (settings & 1)
            setup.args.push_back("-b");
        if (settings & 2)
            setup.args.push_back("-s");
        if (settings & 4) {
            setup.args.push_back("-o");
            setup.args.push_back((scratch / "out").string());
        }
        const zor_test::child_result end = zor_test::run_child(setup, time_per_input);
        const bool exit_ok = end.exited && (end.exit_code == 0 || end.exit_code == 1);
        const bool report = std::any_of(std::begin(sanitizer_reports), std::end(sanitizer_reports),
                                        [&end](const char *text) {
                                            return end.err.find(text) != std::string::npos;
                                        });
        if (exit_ok)
            ++exit_codes[end.exit_code];
        if (!exit_ok || report) {
            ++failures;
            std::printf("FAILED %s: %s\n%s\n", file.c_str(), end.describe().c_str(), end.err.c_str());
        }
        for (const char *name : {"input", "fuzz.dat", "fuzz.dat.lock", "out.dat", "out.dat.lock"})
            fs::remove(scratch / name, ignored);
    }
    std::printf("%zu inputs replayed through %s: %d ended with 0, %d with 1, %d failed\n",
                files.size(), program.c_str(), exit_codes[0], exit_codes[1], failures);
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: fuzz_replay_program <zor2dat> <folder>...\n");
        return 2;
    }
    return replay_receiver(fs::absolute(argv[1]).string(), argv + 2, argc - 2);
}
