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
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace fs = std::filesystem;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool under_address_sanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool under_address_sanitizer = true;
#else
constexpr bool under_address_sanitizer = false;
#endif
#else
constexpr bool under_address_sanitizer = false;
#endif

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
constexpr unsigned seconds_per_input = 60;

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

std::vector<fs::path> corpus_files(char **folders, int count)
{
    std::vector<fs::path> files;
    for (int i = 0; i < count; ++i) {
        for (const auto &entry : fs::directory_iterator(folders[i])) {
            if (entry.is_regular_file())
                files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    if (files.empty()) {
        std::fprintf(stderr, "fuzz_replay: no corpus file found\n");
        std::exit(2);
    }
    return files;
}

// The environment of the runs: the datafile library's variables point
// into the scratch folder, dates are UTC, the sanitizers get the limits.
std::vector<std::string> run_environment(const fs::path &scratch)
{
    std::vector<std::string> variables;
    std::string asan = address_sanitizer_options, ubsan = undefined_sanitizer_options;
    for (char **entry = environ; *entry != nullptr; ++entry) {
        std::string variable = *entry;
        std::string name = variable.substr(0, variable.find('='));
        if (name == "ASAN_OPTIONS")
            asan = variable.substr(name.size() + 1) + ":" + asan;
        else if (name == "UBSAN_OPTIONS")
            ubsan = variable.substr(name.size() + 1) + ":" + ubsan;
        else if (name != "ZOR_DATA_PATH" && name != "ZOR_DATA_NAME" && name != "TZ")
            variables.push_back(variable);
    }
    variables.push_back("ASAN_OPTIONS=" + asan);
    variables.push_back("UBSAN_OPTIONS=" + ubsan);
    variables.push_back("ZOR_DATA_PATH=" + scratch.string());
    variables.push_back("ZOR_DATA_NAME=fuzz.dat");
    variables.push_back("TZ=UTC");
    return variables;
}

// Runs the program once in the scratch folder; returns the wait status.
int run_program(const std::string &program, std::vector<std::string> arguments,
                const std::vector<std::string> &environment, const fs::path &scratch)
{
    std::vector<char *> argv, envp;
    arguments.insert(arguments.begin(), program);
    for (std::string &argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    for (const std::string &variable : environment)
        envp.push_back(const_cast<char *>(variable.c_str()));
    envp.push_back(nullptr);

    const std::string errors = (scratch / "stderr").string();
    pid_t child = fork();
    if (child < 0) {
        std::perror("fuzz_replay: fork");
        std::exit(2);
    }
    if (child == 0) {
        if (chdir(scratch.c_str()) != 0)
            _exit(126);
        int null = open("/dev/null", O_RDWR);
        int error_file = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (null < 0 || error_file < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 ||
            dup2(error_file, 2) < 0)
            _exit(126);
        if (!under_address_sanitizer) {
            rlimit limit{address_space_limit, address_space_limit};
            setrlimit(RLIMIT_AS, &limit);
        }
        alarm(seconds_per_input);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            std::perror("fuzz_replay: waitpid");
            std::exit(2);
        }
    }
    return status;
}

std::string describe(int status)
{
    if (WIFEXITED(status))
        return "exit code " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return std::string("signal ") + strsignal(WTERMSIG(status));
    return "wait status " + std::to_string(status);
}

int replay_receiver(const std::string &program, char **folders, int count)
{
    std::string pattern = (fs::temp_directory_path() / "zor-replay-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        std::perror("fuzz_replay: mkdtemp");
        return 2;
    }
    const fs::path scratch = pattern;
    const std::vector<std::string> environment = run_environment(scratch);

    int failures = 0, exit_codes[2] = {0, 0};
    std::error_code ignored;
    const std::vector<fs::path> files = corpus_files(folders, count);
    for (const fs::path &file : files) {
        const std::string bytes = read_file(file);
        const unsigned settings = bytes.empty() ? 0 : static_cast<unsigned char>(bytes[0]);
        const size_t skip = bytes.empty() ? 0 : 1;
        write_file(scratch / "input", bytes.data() + skip, bytes.size() - skip);

        std::vector<std::string> arguments = {"-i", "input"};
        if (settings & 1)
            arguments.push_back("-b");
        if (settings & 2)
            arguments.push_back("-s");
        if (settings & 4) {
            arguments.push_back("-o");
            arguments.push_back((scratch / "out").string());
        }
        const int status = run_program(program, arguments, environment, scratch);
        const std::string errors = read_file(scratch / "stderr");
        const bool exit_ok =
            WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 1);
        const bool report = std::any_of(std::begin(sanitizer_reports), std::end(sanitizer_reports),
                                        [&errors](const char *text) {
                                            return errors.find(text) != std::string::npos;
                                        });
        if (exit_ok)
            ++exit_codes[WEXITSTATUS(status)];
        if (!exit_ok || report) {
            ++failures;
            std::printf("FAILED %s: %s\n%s\n", file.c_str(), describe(status).c_str(), errors.c_str());
        }
        for (const char *name : {"input", "stderr", "fuzz.dat", "fuzz.dat.lock", "out.dat", "out.dat.lock"})
            fs::remove(scratch / name, ignored);
    }
    fs::remove_all(scratch, ignored);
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
