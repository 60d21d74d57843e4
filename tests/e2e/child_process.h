// Runs the receiver as a child process for the end-to-end tests.
//
// The child gets its standard input from a pipe (written by the test, closed
// when the test says so), from a regular file, or from the slave side of a
// pseudo-terminal; its standard output and standard error go to two pipes
// that are drained together with poll, so neither side can block the other.
// Every wait has a deadline; a child still running at the end is killed.
#ifndef ZOR_E2E_CHILD_PROCESS_H
#define ZOR_E2E_CHILD_PROCESS_H

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace e2e {

enum class InputKind {
    empty_pipe,  // a pipe closed at once
    pipe,        // a pipe that the test writes with write_input
    redirect,    // a regular file opened on standard input
    terminal,    // the slave side of a pseudo-terminal; nothing is typed
};

struct ChildSpec {
    std::string program;
    std::vector<std::string> args;  // after the program name
    std::vector<std::string> env;   // the whole environment, NAME=VALUE
    std::string work_dir;
    InputKind input = InputKind::empty_pipe;
    std::string redirect_path;      // for InputKind::redirect
};

struct ChildResult {
    std::string out;
    std::string err;
    bool exited = false;     // ended by exit; then exit_code holds its code
    int exit_code = -1;
    int signal = 0;          // the signal that ended it, if any
    bool timed_out = false;  // killed because the deadline passed
    std::string failure;     // what went wrong in the runner itself, if anything

    // "exit code N", "killed by signal N", "timed out", ...
    std::string describe_end() const;
};

using Clock = std::chrono::steady_clock;

class Child {
public:
    explicit Child(const ChildSpec &setup);
    ~Child();
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    // Empty when the child started; otherwise why it did not.
    const std::string &start_failure() const { return result_.failure; }

    // Queues bytes for the input pipe (InputKind::pipe only); they are
    // written while the other calls pump.
    void write_input(std::string_view bytes);
    // Closes the input pipe once every queued byte is written.
    void close_input();

    // Pumps until `done(stdout so far)` holds, both output pipes are closed,
    // or the deadline passes; returns whether `done` held.
    bool wait_for_output(const std::function<bool(const std::string &)> &done,
                         Clock::time_point deadline);

    // Closes the input after the queued bytes, drains both outputs, waits for
    // the end of the child, and kills it when the deadline passes first.
    ChildResult finish(Clock::time_point deadline);

private:
    bool pump(Clock::time_point deadline);  // one poll round; false when nothing is left to pump
    void close_fd(int &fd);
    void kill_and_reap();

    pid_t pid_ = -1;
    int in_fd_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    int terminal_fd_ = -1;  // the master side, held open until the child ends
    std::string pending_input_;
    bool close_requested_ = false;
    ChildResult result_;
};

// The environment every case starts from: TZ=UTC, LC_ALL=C, the runner's
// PATH and ZOR_TEST_APPEND_LOG=`append_log`, nothing else.
std::vector<std::string> base_environment(const std::string &append_log);

// Sets NAME=VALUE in an environment list, replacing an earlier NAME.
void set_variable(std::vector<std::string> &env, const std::string &assignment);

// A fresh temporary folder, removed with everything in it at the end of its
// scope; path() is empty when it could not be made.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// Escapes bytes for a readable message: printable ASCII stays, a backslash
// doubles, line feeds show as "\n" and end the display line, every other
// byte is "\xHH".
std::string escape_bytes(std::string_view bytes);

}  // namespace e2e

#endif  // ZOR_E2E_CHILD_PROCESS_H
