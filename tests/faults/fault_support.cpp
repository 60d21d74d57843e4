// fault_support.cpp - temporary folders, child processes and counted modules
// for the fault tests (see fault_support.h).
#include "fault_support.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace zor_fault {

temp_folder::temp_folder()
{
    const char *base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                          "/zor2dat-faults-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr)
        path_ = pattern;
}

temp_folder::~temp_folder()
{
    std::error_code ec;
    if (!path_.empty())
        fs::remove_all(path_, ec);
}

std::optional<std::string> read_bytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void write_bytes(const std::string &path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string byte_difference(const std::optional<std::string> &before,
                            const std::optional<std::string> &now)
{
    if (before == now)
        return "";
    if (!before || !now)
        return before ? "the file is gone" : "the file appeared";
    size_t at = 0;
    while (at < before->size() && at < now->size() && (*before)[at] == (*now)[at])
        ++at;
    return std::to_string(before->size()) + " bytes before, " + std::to_string(now->size()) +
           " now, first difference at byte " + std::to_string(at);
}

std::vector<std::string> temp_files_in(const std::string &folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(folder, ec)) {
        std::string name = entry.path().filename().string();
        if (name.find(".tmp.") != std::string::npos || name.find("-tmp.") != std::string::npos)
            names.push_back(name);
    }
    return names;
}

std::vector<std::string> base_environment()
{
    const char *path = std::getenv("PATH");
    return {"TZ=UTC", "LC_ALL=C", std::string("PATH=") + (path != nullptr ? path : "/usr/bin:/bin")};
}

std::string outcome::describe() const
{
    if (timed_out)
        return "timed out (killed)";
    if (exited)
        return "exit code " + std::to_string(exit_code);
    return "killed by signal " + std::to_string(signal);
}

namespace {

std::vector<char *> c_strings(std::vector<std::string> &texts)
{
    std::vector<char *> pointers;
    for (std::string &text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

std::string read_memory_file(int fd)
{
    std::string bytes;
    if (fd < 0 || ::lseek(fd, 0, SEEK_SET) != 0)
        return bytes;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return bytes;
        bytes.append(buffer, static_cast<size_t>(n));
    }
}

void close_fd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

[[noreturn]] void fail(const char *step)
{
    char text[160];
    int length = std::snprintf(text, sizeof text, "child set-up failed at %s: errno %d\n", step, errno);
    if (length > 0)
        (void)!::write(2, text, static_cast<size_t>(length));
    ::_exit(launch_failed);
}

// In the child, between fork and exec: only system calls, then exec.
[[noreturn]] void become(const launch &how, int in, int out, int err, char *const argv[],
                         char *const envp[])
{
    if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0)
        ::_exit(launch_failed);
    // The dispositions that a user's shell leaves: whatever the receiver
    // needs otherwise, it must set up itself.
    ::signal(SIGPIPE, SIG_DFL);
    ::signal(SIGXFSZ, SIG_DFL);
    if (how.file_size_limit != RLIM_INFINITY) {
        struct rlimit limit = {how.file_size_limit, how.file_size_limit};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            fail("setrlimit");
    }
    if (!how.work_dir.empty() && ::chdir(how.work_dir.c_str()) != 0)
        fail("chdir");
    if (how.user) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(*how.user, *how.user, *how.user) != 0 ||
            ::setresuid(*how.user, *how.user, *how.user) != 0)
            fail("setresuid");
    }
    ::execve(argv[0], argv, envp);
    fail("execve");
}

}  // namespace

child::child(const launch &how)
{
    std::vector<std::string> arg_texts{how.program};
    arg_texts.insert(arg_texts.end(), how.args.begin(), how.args.end());
    std::vector<std::string> env_texts = how.env;
    std::vector<char *> argv = c_strings(arg_texts);
    std::vector<char *> envp = c_strings(env_texts);

    int in = -1;
    if (how.stdin_pipe) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            failure_ = std::string("pipe: ") + std::strerror(errno);
            return;
        }
        in = ends[0];
        in_fd_ = ends[1];
        // The test's end only: a full pipe must never stall the test, and a
        // child that ends early must not kill it with SIGPIPE.
        ::signal(SIGPIPE, SIG_IGN);
        ::fcntl(in_fd_, F_SETFL, ::fcntl(in_fd_, F_GETFL) | O_NONBLOCK);
    } else {
        const char *path = how.stdin_file.empty() ? "/dev/null" : how.stdin_file.c_str();
        in = ::open(path, O_RDONLY | O_CLOEXEC);
        if (in < 0) {
            failure_ = "cannot open " + std::string(path) + ": " + std::strerror(errno);
            return;
        }
    }
    out_fd_ = ::memfd_create("stdout", MFD_CLOEXEC);
    err_fd_ = ::memfd_create("stderr", MFD_CLOEXEC);
    if (out_fd_ < 0 || err_fd_ < 0) {
        failure_ = std::string("memfd_create: ") + std::strerror(errno);
        ::close(in);
        return;
    }
    pid_ = ::fork();
    if (pid_ == 0)
        become(how, in, out_fd_, err_fd_, argv.data(), envp.data());
    if (pid_ < 0)
        failure_ = std::string("fork: ") + std::strerror(errno);
    ::close(in);
}

child::~child()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    close_fd(in_fd_);
    close_fd(out_fd_);
    close_fd(err_fd_);
}

bool child::write_input(std::string_view bytes, std::chrono::steady_clock::time_point deadline)
{
    if (in_fd_ < 0)
        return false;
    while (!bytes.empty()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        struct pollfd ready = {in_fd_, POLLOUT, 0};
        if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0)
            continue;
        ssize_t n = ::write(in_fd_, bytes.data(), bytes.size());
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

void child::close_input()
{
    close_fd(in_fd_);
}

void child::kill_now()
{
    if (pid_ > 0)
        ::kill(pid_, SIGKILL);
}

outcome child::wait(std::chrono::milliseconds limit)
{
    outcome result;
    close_input();
    if (pid_ <= 0)
        return result;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_)
            break;
        if (done < 0 && errno != EINTR)
            return result;
        if (std::chrono::steady_clock::now() >= deadline) {
            result.timed_out = true;
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(1ms);
    }
    pid_ = -1;
    result.exited = WIFEXITED(status);
    result.exit_code = result.exited ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    result.out = read_memory_file(out_fd_);
    result.err = read_memory_file(err_fd_);
    return result;
}

outcome run(const launch &how, std::chrono::milliseconds limit)
{
    child process(how);
    if (!process.start_failure().empty()) {
        outcome failed;
        failed.err = process.start_failure();
        return failed;
    }
    return process.wait(limit);
}

zor_test::module_values counted_module(const std::string &name, const std::string &data_file,
                                       size_t width, uint32_t salt)
{
    auto values = [salt](size_t count, uint32_t shift) {
        std::vector<uint32_t> v(count);
        for (size_t i = 0; i < count; ++i)
            v[i] = i % 5 == 3 ? 0 : 1 + static_cast<uint32_t>((i * 7 + salt + shift) % 50);
        return v;
    };
    zor_test::module_values m;
    m.name = name;
    m.data_file = data_file;
    m.time_stamp = 1700000000u + salt;
    m.word_after_stamp = salt;
    m.counters_1 = values(width, 0);
    m.counters_2 = values(width / 2, 1);
    m.counters_3 = values(width / 4, 2);
    m.counters_4 = values(width / 4, 3);
    m.counters_5 = values(3, 4);
    m.timers_1 = values(width / 8, 5);
    m.timers_2 = values(width / 8, 6);
    return m;
}

datafile_module times(const zor_test::module_values &base, uint32_t k)
{
    auto scaled = [k](std::vector<uint32_t> v) {
        for (uint32_t &x : v)
            x *= k;
        return v;
    };
    datafile_module m;
    m.name = base.name;
    m.time_stamp = base.time_stamp;
    m.word_after_stamp = base.word_after_stamp;
    m.counters_1 = scaled(base.counters_1);
    m.counters_2 = scaled(base.counters_2);
    m.counters_3 = scaled(base.counters_3);
    m.counters_4 = scaled(base.counters_4);
    m.counters_5 = scaled(base.counters_5);
    m.timers_1 = scaled(base.timers_1);
    m.timers_2 = scaled(base.timers_2);
    return m;
}

std::optional<uint32_t> multiple_of(const std::vector<datafile_module> &got,
                                    const std::vector<zor_test::module_values> &base,
                                    std::string &why)
{
    if (got.size() != base.size() || base.empty()) {
        why = "the datafile holds " + std::to_string(got.size()) + " module(s), expected " +
              std::to_string(base.size());
        return std::nullopt;
    }
    if (got[0].counters_1.empty()) {
        why = "module " + got[0].name + " has no counters_1";
        return std::nullopt;
    }
    const uint32_t k = got[0].counters_1[0] / base[0].counters_1[0];
    for (size_t i = 0; i < base.size(); ++i) {
        if (got[i] != times(base[i], k)) {
            why = "module " + std::to_string(i) + " (" + got[i].name + ") is not " +
                  std::to_string(k) + " times its base: the appends are mixed or lost";
            return std::nullopt;
        }
    }
    return k;
}

}  // namespace zor_fault
