// child_process.cpp - a program run as a child process, its input fed and
// its outputs captured (see child_process.h).
#include "child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

namespace zor_test {

namespace {

using std::chrono::steady_clock;

// Poll wakes at least this often while the child runs, to notice its end
// when something else (a child of its own) still holds its outputs open.
constexpr auto poll_slice = std::chrono::milliseconds(10);

// Must be called right after the failing call, before anything else can overwrite errno.
std::string errno_text(const std::string &what)
{
    return what + ": " + std::strerror(errno);
}

// Marks the descriptor -1 once closed, so repeated closes are no-ops. Every descriptor member
// relies on -1 meaning "closed".
void close_fd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Keeps the existing flags and adds O_NONBLOCK, so reads and writes return EAGAIN instead of
// waiting; pump and drain_outputs depend on this.
void set_nonblocking(int fd)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// The pointers point into `texts` and stay valid only while it is alive and unchanged. The final
// nullptr ends the vector for execve.
std::vector<char *> c_strings(std::vector<std::string> &texts)
{
    std::vector<char *> pointers;
    for (std::string &text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Milliseconds from now until `until`, for poll: 0 when it has passed.
int poll_timeout(steady_time until)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - steady_clock::now()).count();
    // Clamps the remaining time to 0..poll_slice. With 250 ms left this gives 10; with the
    // deadline passed it gives 0, so poll returns at once.
    return static_cast<int>(std::clamp<long long>(left, 0, poll_slice.count()));
}

// Writes the step and errno straight to descriptor 2 (the stderr pipe once dup2 has run), then
// leaves with _exit and code 125. _exit skips exit handlers and the flushing of stdio buffers
// copied from the test.
[[noreturn]] void fail(const char *step)
{
    char text[160];
    const int length =
        std::snprintf(text, sizeof text, "child set-up failed at %s: errno %d\n", step, errno);
    if (length > 0)
        (void)!::write(STDERR_FILENO, text, static_cast<size_t>(length));
    ::_exit(setup_failed);
}

// In the child, between fork and exec: only system calls, then exec.
[[noreturn]] void become(const child_setup &setup, int in, int out, int err, char *const argv[],
                         char *const envp[])
{
    // The dup2 copies do not carry close-on-exec, so only these three descriptors survive execve.
    // A failure here exits without a message, because standard error may not be redirected yet.
    if (::dup2(in, STDIN_FILENO) < 0 || ::dup2(out, STDOUT_FILENO) < 0 ||
        ::dup2(err, STDERR_FILENO) < 0)
        ::_exit(setup_failed);
    // Exec keeps an ignored signal ignored and the blocked ones blocked:
    // start from what a shell gives the programs it runs.
    struct sigaction disposition = {};
    disposition.sa_handler = SIG_DFL;
    // sigaction fails for SIGKILL and SIGSTOP, which cannot be changed; the loop ignores that.
    for (int number = 1; number < NSIG; ++number)
        ::sigaction(number, &disposition, nullptr);  // fails harmlessly where it may not
    disposition.sa_handler = SIG_IGN;
    for (int number : setup.ignored_signals)
        if (::sigaction(number, &disposition, nullptr) != 0)
            fail("sigaction");
    sigset_t none;
    sigemptyset(&none);
    if (::sigprocmask(SIG_SETMASK, &none, nullptr) != 0)
        fail("sigprocmask");
    for (const auto &[resource, value] : setup.limits) {
        // Soft and hard limits are set to the same value; the child cannot raise them again
        // afterwards.
        const struct rlimit limit = {value, value};
        if (::setrlimit(resource, &limit) != 0)
            fail("setrlimit");
    }
    if (!setup.work_dir.empty() && ::chdir(setup.work_dir.c_str()) != 0)
        fail("chdir");
    // Supplementary groups and the group ids are dropped before the user id, because changing
    // groups needs the privilege that setresuid gives up.
    if (setup.user) {
        const uid_t id = *setup.user;
        if (::setgroups(0, nullptr) != 0 || ::setresgid(id, id, id) != 0 ||
            ::setresuid(id, id, id) != 0)
            fail("setresuid");
    }
    ::execve(argv[0], argv, envp);
    // execve returns only on failure. It does no PATH search, so `program` must be a path to the
    // file.
    fail("execve");
}

}  // namespace

// A runner failure is checked first. A timeout is checked before the signal, because a killed
// child also reports SIGKILL; "not ended" means the child was never reaped.
std::string child_result::describe() const
{
    if (!failure.empty())
        return "runner failure: " + failure;
    if (timed_out)
        return "timed out (killed)";
    if (exited)
        return "exit code " + std::to_string(exit_code);
    if (signal != 0)
        return "killed by signal " + std::to_string(signal);
    return "not ended";
}

child_process::child_process(const child_setup &setup)
{
    std::vector<std::string> arg_texts{setup.program};
    arg_texts.insert(arg_texts.end(), setup.args.begin(), setup.args.end());
    std::vector<std::string> env_texts = setup.env;
    // argv and envp point into the two local vectors, which live until fork has copied them into
    // the child.
    const std::vector<char *> argv = c_strings(arg_texts);
    const std::vector<char *> envp = c_strings(env_texts);

    // Every descriptor is close-on-exec, so that a child holds only its own
    // three: a sibling started later never keeps these pipes open.
    int in_child = -1;
    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    // If either pipe fails, the ones already made are closed, and the object returns with pid_ -1
    // and reaped_ true, so the destructor has no process to act on.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
        result_.failure = errno_text("pipe");
        for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
            if (fd >= 0)
                ::close(fd);
        return;
    }
    out_fd_ = out_pipe[0];
    err_fd_ = err_pipe[0];

    switch (setup.input) {
    case child_input::null_device:
        in_child = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (in_child < 0)
            result_.failure = errno_text("open /dev/null");
        break;
    case child_input::file:
        in_child = ::open(setup.input_file.c_str(), O_RDONLY | O_CLOEXEC);
        if (in_child < 0)
            result_.failure = errno_text("open " + setup.input_file);
        break;
    case child_input::closed_pipe:
    case child_input::pipe: {
        int in_pipe[2];
        if (::pipe2(in_pipe, O_CLOEXEC) != 0) {
            result_.failure = errno_text("pipe");
            break;
        }
        in_child = in_pipe[0];
        in_fd_ = in_pipe[1];
        // With the writing end closed at once, the child's first read returns end of input.
        if (setup.input == child_input::closed_pipe) {
            close_fd(in_fd_);
            break;
        }
        // A full pipe must never stall the test, and a child that ends
        // before it has read all must not end the test with SIGPIPE: the
        // write fails with EPIPE instead.
        set_nonblocking(in_fd_);
        ::signal(SIGPIPE, SIG_IGN);
        break;
    }
    case child_input::terminal: {
        // The master stays open in terminal_fd_ while the slave becomes the child's standard
        // input. O_NOCTTY keeps the test process from taking the terminal as its controlling
        // terminal. Standard output and standard error stay pipes.
        terminal_fd_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char slave_name[128];
        if (terminal_fd_ < 0 || ::grantpt(terminal_fd_) != 0 || ::unlockpt(terminal_fd_) != 0 ||
            ::ptsname_r(terminal_fd_, slave_name, sizeof slave_name) != 0) {
            result_.failure = errno_text("pseudo-terminal");
            break;
        }
        in_child = ::open(slave_name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (in_child < 0)
            result_.failure = errno_text("open pseudo-terminal slave");
        break;
    }
    }

    if (result_.failure.empty()) {
        pid_ = ::fork();
        if (pid_ == 0)
            become(setup, in_child, out_pipe[1], err_pipe[1], argv.data(), envp.data());
        // reaped_ turns false only after a successful fork, so kill_now and reap act only on a
        // real process id.
        if (pid_ < 0)
            result_.failure = errno_text("fork");
        else
            reaped_ = false;
    }

    // The parent closes its copies of the child's ends. Otherwise the output pipes would never
    // reach end of file, because the parent itself would still hold them open for writing.
    if (in_child >= 0)
        ::close(in_child);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    set_nonblocking(out_fd_);
    set_nonblocking(err_fd_);
    // When the start fails, every descriptor is closed, so the object holds nothing.
    if (pid_ < 0)
        close_pipes();
}

// Kills first and then waits, so no running child or zombie outlives the object. After finish both
// steps are no-ops, because reaped_ is then true.
child_process::~child_process()
{
    kill_now();
    reap(true);
    close_pipes();
}

void child_process::close_pipes()
{
    close_fd(in_fd_);
    close_fd(out_fd_);
    close_fd(err_fd_);
    close_fd(terminal_fd_);
}

void child_process::kill_now()
{
    if (!reaped_)
        ::kill(pid_, SIGKILL);
}

// The wait is retried on EINTR; with WNOHANG, waitpid returns 0 while the child still runs. Once
// an end or a waitpid error has been recorded, reaped_ prevents a second wait.
bool child_process::reap(bool block)
{
    if (reaped_)
        return true;
    int status = 0;
    pid_t done;
    do {
        done = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    } while (done < 0 && errno == EINTR);
    if (done == 0)
        return false;
    reaped_ = true;
    if (done < 0) {
        result_.failure = errno_text("waitpid");
    } else if (WIFEXITED(status)) {
        result_.exited = true;
        result_.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result_.signal = WTERMSIG(status);
    }
    return true;
}

// Watches at most three descriptors: the two outputs and, only while bytes are pending, the input.
// A poll timeout or error simply returns, and the callers loop and check their deadline again.
void child_process::pump(steady_time until)
{
    pollfd fds[3];
    nfds_t count = 0;
    if (out_fd_ >= 0)
        fds[count++] = {out_fd_, POLLIN, 0};
    if (err_fd_ >= 0)
        fds[count++] = {err_fd_, POLLIN, 0};
    if (in_fd_ >= 0 && !pending_input_.empty())
        fds[count++] = {in_fd_, POLLOUT, 0};
    if (count == 0) {
        // Nothing to watch: the child has closed its outputs and is ending.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(1, poll_timeout(until))));
        return;
    }
    if (::poll(fds, count, poll_timeout(until)) <= 0)
        return;
    for (nfds_t i = 0; i < count; ++i) {
        if (fds[i].revents == 0)
            continue;
        if (fds[i].fd == in_fd_) {
            // A partial write erases only the bytes accepted; the rest waits for the next round.
            const ssize_t n = ::write(in_fd_, pending_input_.data(), pending_input_.size());
            if (n > 0) {
                pending_input_.erase(0, static_cast<size_t>(n));
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                // The child closed its input (typically by ending).
                pending_input_.clear();
                close_fd(in_fd_);
            }
            continue;
        }
        // The member itself is taken by reference, so close_fd marks the member closed, not the
        // pollfd copy.
        int &fd = fds[i].fd == out_fd_ ? out_fd_ : err_fd_;
        std::string &sink = fds[i].fd == out_fd_ ? result_.out : result_.err;
        char buffer[65536];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0)
            sink.append(buffer, static_cast<size_t>(n));
        else if (n == 0 || (errno != EAGAIN && errno != EINTR))
            close_fd(fd);
    }
}

// Iterates over pointers so that close_fd updates the members. EAGAIN means a descendant still
// holds a writing end open; the drain stops there instead of waiting for it.
void child_process::drain_outputs()
{
    for (auto [fd, sink] : {std::pair{&out_fd_, &result_.out}, std::pair{&err_fd_, &result_.err}}) {
        char buffer[65536];
        while (*fd >= 0) {
            const ssize_t n = ::read(*fd, buffer, sizeof buffer);
            if (n > 0)
                sink->append(buffer, static_cast<size_t>(n));
            else if (n < 0 && errno == EINTR)
                continue;
            else if (n < 0 && errno == EAGAIN)
                break;  // held open by another process: what the child wrote is all read
            else
                close_fd(*fd);
        }
    }
}

// Returns false at once when there is no input pipe. Pumping also drains the outputs, so a child
// blocked on a full output pipe keeps moving. The call succeeds only when everything was written
// and the pipe is still open.
bool child_process::write_input(std::string_view bytes, steady_time deadline)
{
    if (in_fd_ < 0)
        return false;
    pending_input_.append(bytes);
    while (!pending_input_.empty() && in_fd_ >= 0 && steady_clock::now() < deadline)
        pump(deadline);
    const bool written = pending_input_.empty() && in_fd_ >= 0;
    pending_input_.clear();
    return written;
}

void child_process::close_input()
{
    pending_input_.clear();
    close_fd(in_fd_);
}

bool child_process::wait_for_output(const std::function<bool(const std::string &)> &done,
                                    steady_time deadline)
{
    // `done` is checked before any pump, so an output already complete returns true at once. Only
    // standard output is passed to it.
    while (!done(result_.out)) {
        if ((out_fd_ < 0 && err_fd_ < 0) || steady_clock::now() >= deadline)
            return false;
        pump(deadline);
    }
    return true;
}

child_result child_process::finish(steady_time deadline)
{
    // Closing the input first lets a child that reads standard input see end of file and end. A
    // child that never started returns its start failure.
    close_input();
    if (pid_ < 0)
        return result_;
    for (;;) {
        if (reap(false))
            break;
        if (steady_clock::now() >= deadline) {
            result_.timed_out = true;
            kill_now();
            reap(true);
            break;
        }
        // Each round lasts at most poll_slice, so the child's end is noticed within about 10 ms
        // even while a descendant holds its outputs open.
        pump(std::min(deadline, steady_clock::now() + poll_slice));
    }
    // The child has ended: whatever it wrote is in the pipes now.
    drain_outputs();
    close_pipes();
    return result_;
}

child_result run_child(const child_setup &setup, std::chrono::milliseconds limit)
{
    // The destructor runs after finish has reaped the child, so it only closes what is left.
    child_process child(setup);
    return child.finish(steady_clock::now() + limit);
}

std::vector<std::string> base_environment(const std::vector<std::string> &more)
{
    // When the test has no PATH, "/usr/bin:/bin" is used. Entries of `more` override the base
    // ones; for example "TZ=EST" replaces "TZ=UTC".
    const char *path = std::getenv("PATH");
    std::vector<std::string> env = {"TZ=UTC", "LC_ALL=C",
                                    std::string("PATH=") + (path != nullptr ? path : "/usr/bin:/bin")};
    for (const std::string &assignment : more)
        set_variable(env, assignment);
    return env;
}

void set_variable(std::vector<std::string> &env, const std::string &assignment)
{
    // The prefix runs up to and including the first '=', so "PATH=/x" matches an existing
    // "PATH=..." entry. Only the first match is replaced; with no match the assignment is
    // appended.
    const std::string prefix = assignment.substr(0, assignment.find('=') + 1);
    for (std::string &variable : env) {
        if (variable.starts_with(prefix)) {
            variable = assignment;
            return;
        }
    }
    env.push_back(assignment);
}

temp_folder::temp_folder()
{
    const char *base = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp. mkdtemp replaces the XXXXXX in place, and on
    // failure path_ stays empty.
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/zor2dat-test-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr)
        path_ = pattern;
}

temp_folder::~temp_folder()
{
    // The error_code form keeps the destructor from throwing; removal errors are ignored.
    std::error_code ignored;
    if (!path_.empty())
        std::filesystem::remove_all(path_, ignored);
}

}  // namespace zor_test
