/*
 * Starts a program as a child with its standard input on a pipe, a file or a pseudo-terminal and
 * its two outputs on pipes, then drives it through one poll loop. The constructor builds every
 * pipe and the argument and environment arrays before fork, so the child only calls dup2, chdir,
 * execve and write. pump is the single step shared by wait_for_output and finish: it writes queued
 * input and appends what each output pipe yields to result_. finish closes the input, pumps until
 * the outputs close or the deadline passes, then reaps the child and drains what is left. The
 * destructor kills and reaps a child still running and closes every descriptor.
 */
#include "child_process.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace e2e {

namespace {

// errno is read when this is called, so it must run before anything else that may change errno.
std::string errno_text(const char *what) {
    return std::string(what) + ": " + std::strerror(errno);
}

void set_nonblocking(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Writes a fixed text on standard error without allocating: used between
// fork and exec.
void child_fail(const char *text) {
    ssize_t ignored = write(STDERR_FILENO, text, std::strlen(text));
    (void)ignored;
    // _exit keeps the child from running the atexit handlers and flushing the stdio buffers it
    // copied from the runner at fork.
    _exit(127);
}

}  // namespace

std::string ChildResult::describe_end() const {
    // A runner failure is reported before a timeout, and a timeout before the exit status.
    if (!failure.empty()) return "runner failure: " + failure;
    if (timed_out) return "timed out (killed)";
    if (exited) return "exit code " + std::to_string(exit_code);
    if (signal != 0) return "killed by signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
    return "not ended";
}

Child::Child(const ChildSpec &setup) {
    // A child that exits before reading all its input must not take the
    // runner down with SIGPIPE; the write then fails with EPIPE instead.
    std::signal(SIGPIPE, SIG_IGN);

    int in_child = -1;
    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    // O_CLOEXEC keeps the parent's pipe ends out of the program after execve; the copies dup2
    // makes on 0, 1 and 2 do not carry the flag, so those survive.
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
        result_.failure = errno_text("pipe");
        for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) if (fd >= 0) close(fd);
        return;
    }
    out_fd_ = out_pipe[0];
    err_fd_ = err_pipe[0];

    switch (setup.input) {
    case InputKind::empty_pipe:
    case InputKind::pipe: {
        int in_pipe[2];
        if (pipe2(in_pipe, O_CLOEXEC) != 0) {
            result_.failure = errno_text("pipe");
            break;
        }
        in_child = in_pipe[0];
        in_fd_ = in_pipe[1];
        // Non-blocking, so pump writes only what the pipe takes and goes on draining the outputs.
        set_nonblocking(in_fd_);
        // With its write end closed at once, the child reads end of file on its first read.
        if (setup.input == InputKind::empty_pipe) close_fd(in_fd_);
        break;
    }
    case InputKind::redirect:
        in_child = open(setup.redirect_path.c_str(), O_RDONLY | O_CLOEXEC);
        if (in_child < 0) result_.failure = errno_text(("open " + setup.redirect_path).c_str());
        break;
    case InputKind::terminal: {
        terminal_fd_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char slave_name[128];
        if (terminal_fd_ < 0 || grantpt(terminal_fd_) != 0 || unlockpt(terminal_fd_) != 0 ||
            ptsname_r(terminal_fd_, slave_name, sizeof slave_name) != 0) {
            result_.failure = errno_text("pseudo-terminal");
            break;
        }
        // The parent opens the slave and hands it over as standard input, so the child sees a
        // terminal on which nothing is typed.
        in_child = open(slave_name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (in_child < 0) result_.failure = errno_text("open pseudo-terminal slave");
        break;
    }
    }

    if (result_.failure.empty()) {
        // Everything the child needs is built before the fork.
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(setup.program.c_str()));
        for (const std::string &arg : setup.args) argv.push_back(const_cast<char *>(arg.c_str()));
        argv.push_back(nullptr);
        std::vector<char *> envp;
        for (const std::string &var : setup.env) envp.push_back(const_cast<char *>(var.c_str()));
        envp.push_back(nullptr);
        const char *dir = setup.work_dir.empty() ? nullptr : setup.work_dir.c_str();

        pid_ = fork();
        if (pid_ == 0) {
            if (dup2(in_child, STDIN_FILENO) < 0 || dup2(out_pipe[1], STDOUT_FILENO) < 0 ||
                dup2(err_pipe[1], STDERR_FILENO) < 0)
                child_fail("e2e: dup2 failed\n");
            if (dir != nullptr && chdir(dir) != 0) child_fail("e2e: chdir failed\n");
            // An ignored signal stays ignored across execve, so the default is put back for the
            // program.
            std::signal(SIGPIPE, SIG_DFL);
            execve(argv[0], argv.data(), envp.data());
            child_fail("e2e: exec failed\n");
        }
        if (pid_ < 0) result_.failure = errno_text("fork");
    }

    // The parent must close its copies of the write ends, or reads would never see end of file
    // after the child exits.
    if (in_child >= 0) close(in_child);
    close(out_pipe[1]);
    close(err_pipe[1]);
    set_nonblocking(out_fd_);
    set_nonblocking(err_fd_);
    // With no child, every parent-side descriptor is closed, so pump finds nothing to watch and
    // finish returns the failure as is.
    if (pid_ < 0) {
        close_fd(in_fd_);
        close_fd(out_fd_);
        close_fd(err_fd_);
        close_fd(terminal_fd_);
    }
}

Child::~Child() {
    kill_and_reap();
    close_fd(in_fd_);
    close_fd(out_fd_);
    close_fd(err_fd_);
    close_fd(terminal_fd_);
}

void Child::close_fd(int &fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

void Child::kill_and_reap() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int status = 0;
    // waitpid is retried on EINTR so that the killed child is reaped.
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

void Child::write_input(std::string_view bytes) {
    pending_input_.append(bytes);
}

void Child::close_input() {
    close_requested_ = true;
    // With bytes still queued, pump closes the pipe after writing the last of them.
    if (pending_input_.empty()) close_fd(in_fd_);
}

bool Child::pump(Clock::time_point deadline) {
    if (in_fd_ >= 0 && pending_input_.empty() && close_requested_) close_fd(in_fd_);
    pollfd fds[3];
    nfds_t count = 0;
    if (out_fd_ >= 0) fds[count++] = {out_fd_, POLLIN, 0};
    if (err_fd_ >= 0) fds[count++] = {err_fd_, POLLIN, 0};
    if (in_fd_ >= 0 && !pending_input_.empty()) fds[count++] = {in_fd_, POLLOUT, 0};
    // Nothing is left to watch when both outputs are closed and no input is pending.
    if (count == 0) return false;

    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    // The wait is capped at one second, so with 2500 ms left a round waits at most 1000 ms; an
    // EINTR round still returns true.
    const int ready = poll(fds, count, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (ready < 0 && errno != EINTR) {
        result_.failure = errno_text("poll");
        return false;
    }
    for (nfds_t i = 0; i < count && ready > 0; ++i) {
        if (fds[i].revents == 0) continue;
        if (fds[i].fd == in_fd_) {
            // A non-blocking write may take only a prefix; that prefix is erased and the rest
            // waits for the next round.
            const ssize_t n = write(in_fd_, pending_input_.data(), pending_input_.size());
            if (n > 0) {
                pending_input_.erase(0, static_cast<size_t>(n));
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                // The child closed its input (typically by ending): what it
                // did not read is dropped.
                pending_input_.clear();
                close_fd(in_fd_);
            }
            if (in_fd_ >= 0 && pending_input_.empty() && close_requested_) close_fd(in_fd_);
            continue;
        }
        // References, so that close_fd sets the member itself to -1.
        int &fd = fds[i].fd == out_fd_ ? out_fd_ : err_fd_;
        std::string &sink = fds[i].fd == out_fd_ ? result_.out : result_.err;
        char buffer[4096];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            sink.append(buffer, static_cast<size_t>(n));
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            close_fd(fd);
        }
    }
    return true;
}

bool Child::wait_for_output(const std::function<bool(const std::string &)> &done,
                            Clock::time_point deadline) {
    while (!done(result_.out)) {
        // The round that stopped pumping may have brought the last bytes, so done is checked once
        // more.
        if (!pump(deadline)) return done(result_.out);
    }
    return true;
}

ChildResult Child::finish(Clock::time_point deadline) {
    if (pid_ <= 0) return result_;
    close_input();
    while (pump(deadline)) {
    }
    // Both outputs are closed (or the deadline passed): wait for the end.
    for (;;) {
        int status = 0;
        // WNOHANG with 2 ms sleeps lets the deadline be checked; a blocking waitpid would have no
        // timeout.
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            pid_ = -1;
            if (WIFEXITED(status)) {
                result_.exited = true;
                result_.exit_code = WEXITSTATUS(status);
            } else if (WIFSIGNALED(status)) {
                result_.signal = WTERMSIG(status);
            }
            break;
        }
        if (done < 0 && errno != EINTR) {
            result_.failure = errno_text("waitpid");
            pid_ = -1;
            break;
        }
        if (Clock::now() >= deadline) {
            result_.timed_out = true;
            kill_and_reap();
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Whatever is still buffered in the pipes belongs to the output.
    const auto drain_deadline = Clock::now() + std::chrono::milliseconds(200);
    while (pump(drain_deadline)) {
    }
    close_fd(in_fd_);
    close_fd(terminal_fd_);
    return result_;
}

std::vector<std::string> base_environment(const std::string &append_log) {
    const char *path = std::getenv("PATH");
    // PATH falls back to /usr/bin:/bin when the runner has none.
    return {"TZ=UTC", "LC_ALL=C", std::string("PATH=") + (path != nullptr ? path : "/usr/bin:/bin"),
            "ZOR_TEST_APPEND_LOG=" + append_log};
}

void set_variable(std::vector<std::string> &env, const std::string &assignment) {
    // The prefix keeps the '=', so "TZ=EST5" replaces "TZ=UTC" but not "TZX=1".
    const std::string prefix = assignment.substr(0, assignment.find('=') + 1);
    for (std::string &var : env) {
        if (var.compare(0, prefix.size(), prefix) == 0) {
            var = assignment;
            return;
        }
    }
    env.push_back(assignment);
}

TempDir::TempDir() {
    const char *base = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp; mkdtemp fills in the XXXXXX in the string's own
    // buffer, and on failure path_ stays empty.
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/zor2dat-e2e-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code form of remove_all reports failure through ec instead of throwing from the
    // destructor.
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

std::string escape_bytes(std::string_view bytes) {
    std::string text;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\n') {
            // The escaped line feed is followed by a real one, so the display keeps the input's
            // lines.
            text += "\\n\n";
        } else if (byte == '\\') {
            // A backslash is printable, so it must be tested before the printable range to be
            // doubled.
            text += "\\\\";
        } else if (byte >= 0x20 && byte <= 0x7E) {
            text += c;
        } else if (byte == '\r') {
            text += "\\r";
        } else if (byte == '\t') {
            text += "\\t";
        } else {
            char hex[5];
            // Five bytes hold the backslash, the x, two hex digits and the terminator; byte 0xC8
            // becomes "\xc8".
            std::snprintf(hex, sizeof hex, "\\x%02x", byte);
            text += hex;
        }
    }
    return text;
}

}  // namespace e2e
