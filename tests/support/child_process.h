// child_process.h - runs a program as a child process for the tests that
// drive the built receiver from the outside: the end-to-end cases, the
// fault tests and the replay of the fuzz corpus.
//
// The child gets the arguments and the whole environment it is given, its
// standard input from /dev/null, from a pipe that the test writes, from a
// file, or from the slave side of a pseudo-terminal, and optionally resource
// limits and another user.  Every signal is at its default disposition and
// none is blocked, as a user's shell leaves them, unless the set-up names it
// to be ignored.  Standard output and standard error go to two pipes that
// are drained together with poll whenever the test waits, so neither side
// can block the other.  Every wait has a deadline; a child still running at
// the deadline or at the end of its owner is killed.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zor_test {

using steady_time = std::chrono::steady_clock::time_point;
// The type of RLIMIT_FSIZE, RLIMIT_AS, ...: what setrlimit takes.
using rlimit_resource = decltype(RLIMIT_FSIZE);

enum class child_input {
    null_device,  // /dev/null
    closed_pipe,  // a pipe whose writing end is closed at once: end of input
    pipe,         // a pipe that the test writes with write_input
    file,         // a file opened on standard input, like "< file"
    terminal,     // the slave side of a pseudo-terminal; nothing is typed
};

struct child_setup {
    std::string program;
    std::vector<std::string> args;  // after the program name
    std::vector<std::string> env;   // the whole environment, NAME=VALUE
    std::string work_dir;           // empty: the test's own
    child_input input = child_input::null_device;
    std::string input_file;         // for child_input::file
    // Resource limits (RLIMIT_*), each set as both soft and hard limit.
    std::vector<std::pair<rlimit_resource, rlim_t>> limits;
    // Signals left ignored in the child; every other one is at its default.
    std::vector<int> ignored_signals;
    std::optional<uid_t> user;      // run as this user, and the group of that number
};

// Exit code of a child whose set-up before exec failed; its standard error
// says at which step.
inline constexpr int setup_failed = 125;

struct child_result {
    bool exited = false;     // ended by exit: exit_code holds its code
    int exit_code = -1;
    int signal = 0;          // the signal that ended it, if any
    bool timed_out = false;  // killed because the deadline passed
    std::string out, err;
    std::string failure;     // why the child could not be started or waited for

    // "exit code 1", "killed by signal 9", "timed out (killed)", ...
    std::string describe() const;
};

class child_process {
public:
    explicit child_process(const child_setup &setup);
    ~child_process();  // kills and reaps a child still running
    child_process(const child_process &) = delete;
    child_process &operator=(const child_process &) = delete;

    // Empty when the child started; otherwise why it did not.
    const std::string &start_failure() const { return result_.failure; }

    // Writes to the input pipe (child_input::pipe) while draining the
    // outputs; false when not all was written, because the deadline passed
    // or the child closed its end.  What was not written is dropped.
    bool write_input(std::string_view bytes, steady_time deadline);
    void close_input();

    // Drains the outputs until `done(standard output so far)` holds, both
    // outputs are closed, or the deadline passes; returns whether `done` held.
    bool wait_for_output(const std::function<bool(const std::string &)> &done,
                         steady_time deadline);

    void kill_now();  // SIGKILL; finish still reaps it

    // Closes the input, drains both outputs, waits for the end of the child,
    // and kills it when the deadline passes first.
    child_result finish(steady_time deadline);

private:
    void pump(steady_time until);  // one poll round over the open pipes
    bool reap(bool block);          // true once the child's end is recorded
    void drain_outputs();           // reads what the pipes hold now
    void close_pipes();

    pid_t pid_ = -1;
    bool reaped_ = true;
    int in_fd_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    int terminal_fd_ = -1;  // the master side, held open until the child ends
    std::string pending_input_;
    child_result result_;
};

// Starts, feeds nothing, and waits at most `limit`.
child_result run_child(const child_setup &setup, std::chrono::milliseconds limit);

// The environment every run starts from: TZ=UTC, LC_ALL=C and the test's
// PATH, then the assignments of `more`; nothing else of the test's own
// environment (no ZOR_DATA_PATH or ZOR_DATA_NAME) reaches the child.
std::vector<std::string> base_environment(const std::vector<std::string> &more = {});

// Sets NAME=VALUE in an environment list, replacing an earlier NAME.
void set_variable(std::vector<std::string> &env, const std::string &assignment);

// A fresh folder under $TMPDIR (or /tmp), removed with all it holds at the
// end of its scope; path() is empty when it could not be made.
class temp_folder {
public:
    temp_folder();
    ~temp_folder();
    temp_folder(const temp_folder &) = delete;
    temp_folder &operator=(const temp_folder &) = delete;
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

}  // namespace zor_test
