// The child-process helper of the tests that run the built receiver: what the
// child is given (environment, input, limits, signal dispositions, user) and
// that its outputs are captured whole, with a deadline that holds.
#include "child_process.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

namespace zor_test {
namespace {

using namespace std::chrono_literals;

child_setup shell(const std::string &script)
{
    child_setup setup;
    setup.program = "/bin/sh";
    setup.args = {"-c", script};
    setup.env = base_environment();
    return setup;
}

TEST(ChildProcessTest, EnvironmentIsExactlyTheOneGiven)
{
    child_setup setup;
    setup.program = "/usr/bin/env";
    setup.env = base_environment({"ZOR_DATA_NAME=a.dat", "LC_ALL=POSIX"});
    const child_result end = run_child(setup, 10s);
    const char *path = std::getenv("PATH");
    EXPECT_EQ(end.describe(), "exit code 0") << end.err;
    EXPECT_EQ(end.out, std::string("TZ=UTC\nLC_ALL=POSIX\nPATH=") + (path != nullptr ? path : "/usr/bin:/bin") +
                           "\nZOR_DATA_NAME=a.dat\n");
}

struct input_case {
    const char *name;
    child_input input;
    const char *expected;  // what the script prints about its standard input
};

const input_case input_cases[] = {
    {"NullDevice", child_input::null_device, "not a terminal, 0 bytes\n"},
    {"ClosedPipe", child_input::closed_pipe, "not a terminal, 0 bytes\n"},
    {"File", child_input::file, "not a terminal, 6 bytes\n"},
    {"Terminal", child_input::terminal, "terminal\n"},
};

void PrintTo(const input_case &row, std::ostream *out)
{
    *out << row.name;
}

class ChildInput : public testing::TestWithParam<input_case> {};

TEST_P(ChildInput, StandardInputIsTheKindAsked)
{
    temp_folder folder;
    ASSERT_FALSE(folder.path().empty());
    child_setup setup = shell("if [ -t 0 ]; then echo terminal; "
                              "else echo \"not a terminal, $(wc -c | tr -d ' ') bytes\"; fi");
    setup.input = GetParam().input;
    setup.input_file = folder.path() + "/input";
    std::ofstream(setup.input_file) << "bytes\n";

    const child_result end = run_child(setup, 10s);
    EXPECT_EQ(end.describe(), "exit code 0") << end.err;
    EXPECT_EQ(end.out, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ChildInput, testing::ValuesIn(input_cases),
                         [](const testing::TestParamInfo<input_case> &row) { return row.param.name; });

// Far more than a pipe holds, in and out at once: the helper writes the
// input while it drains both outputs, so neither side waits for the other.
TEST(ChildProcessTest, LargeInputAndBothOutputsFlowTogether)
{
    child_setup setup = shell("tee /dev/stderr");
    setup.input = child_input::pipe;
    std::string input;
    for (int i = 0; input.size() < (4u << 20); ++i)
        input += "line " + std::to_string(i) + "\n";
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    child_process child(setup);
    ASSERT_EQ(child.start_failure(), "");
    EXPECT_TRUE(child.write_input(input, deadline));
    const child_result end = child.finish(deadline);
    EXPECT_EQ(end.describe(), "exit code 0");
    EXPECT_TRUE(end.out == input) << end.out.size() << " bytes on standard output";
    EXPECT_TRUE(end.err == input) << end.err.size() << " bytes on standard error";
}

// The test's own process ignores and blocks signals (as a test harness may);
// the child starts as a shell would start it: nothing ignored but what the
// set-up names, nothing blocked.
TEST(ChildProcessTest, SignalsAreAtTheirDefaultsButThoseNamed)
{
    struct sigaction ignore = {}, old_pipe = {}, old_interrupt = {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &old_pipe), 0);
    ASSERT_EQ(::sigaction(SIGINT, &ignore, &old_interrupt), 0);
    sigset_t blocked, old_mask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    ASSERT_EQ(::sigprocmask(SIG_BLOCK, &blocked, &old_mask), 0);

    child_setup setup;
    setup.program = "/bin/grep";
    setup.args = {"-E", "^Sig(Blk|Ign):", "/proc/self/status"};
    const child_result as_a_shell = run_child(setup, 10s);
    setup.ignored_signals = {SIGXFSZ};
    const child_result with_one_ignored = run_child(setup, 10s);

    ::sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    ::sigaction(SIGINT, &old_interrupt, nullptr);
    ::sigaction(SIGPIPE, &old_pipe, nullptr);
    EXPECT_EQ(as_a_shell.out, "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
    // Signal n is bit n - 1 of the mask.
    char expected[64];
    std::snprintf(expected, sizeof expected, "SigIgn:\t%016llx\n", 1ull << (SIGXFSZ - 1));
    EXPECT_EQ(with_one_ignored.out, std::string("SigBlk:\t0000000000000000\n") + expected);
}

TEST(ChildProcessTest, LimitsApplyToTheChild)
{
    child_setup setup = shell("ulimit -n; ulimit -f");
    setup.limits = {{RLIMIT_NOFILE, 64}, {RLIMIT_FSIZE, 512 * 10}};
    const child_result end = run_child(setup, 10s);
    EXPECT_EQ(end.describe(), "exit code 0") << end.err;
    EXPECT_EQ(end.out, "64\n10\n");  // the shell counts the file size in 512-byte blocks
}

TEST(ChildProcessTest, RunsAsAnotherUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can run a child as another user";
    child_setup setup = shell("id -u; id -g; id -G");
    setup.user = 65534;
    const child_result end = run_child(setup, 10s);
    EXPECT_EQ(end.describe(), "exit code 0") << end.err;
    EXPECT_EQ(end.out, "65534\n65534\n65534\n");
}

TEST(ChildProcessTest, ChildPastItsDeadlineIsKilled)
{
    const auto started = std::chrono::steady_clock::now();
    child_process child(shell("echo begun; exec sleep 60"));
    ASSERT_EQ(child.start_failure(), "");
    ASSERT_TRUE(child.wait_for_output([](const std::string &out) { return out == "begun\n"; },
                                      started + 20s));
    const child_result end = child.finish(std::chrono::steady_clock::now() + 100ms);
    EXPECT_TRUE(end.timed_out);
    EXPECT_EQ(end.signal, SIGKILL);
    EXPECT_EQ(end.describe(), "timed out (killed)");
    EXPECT_EQ(end.out, "begun\n");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

// A process the child leaves behind may hold its outputs open: the child's
// end is still seen, with all it wrote.
TEST(ChildProcessTest, EndIsSeenWhileALeftProcessHoldsTheOutputs)
{
    const child_result end = run_child(shell("sleep 30 & echo $!; exit 3"), 20s);
    EXPECT_FALSE(end.timed_out);
    EXPECT_EQ(end.describe(), "exit code 3");
    const pid_t left = static_cast<pid_t>(std::atol(end.out.c_str()));
    ASSERT_GT(left, 0) << end.out;
    ::kill(left, SIGKILL);
}

TEST(ChildProcessTest, SetUpFailureIsItsOwnExitCode)
{
    child_setup missing_program = shell("");
    missing_program.program = "/nonexistent/program";
    child_setup missing_folder = shell("true");
    missing_folder.work_dir = "/nonexistent/folder";
    for (const auto &[setup, step] : {std::pair{missing_program, "execve"}, std::pair{missing_folder, "chdir"}}) {
        const child_result end = run_child(setup, 10s);
        EXPECT_EQ(end.describe(), "exit code " + std::to_string(setup_failed));
        EXPECT_EQ(end.err, std::string("child set-up failed at ") + step + ": errno " + std::to_string(ENOENT) + "\n");
    }

    child_setup missing_input = shell("true");
    missing_input.input = child_input::file;
    missing_input.input_file = "/nonexistent/input";
    child_process child(missing_input);
    EXPECT_EQ(child.start_failure(), "open /nonexistent/input: No such file or directory");
    EXPECT_EQ(child.finish(std::chrono::steady_clock::now() + 10s).describe(),
              "runner failure: open /nonexistent/input: No such file or directory");
}

// A child that ends without reading its input: the write fails instead of
// ending the test with SIGPIPE.
TEST(ChildProcessTest, WritingToAChildThatStoppedReadingFails)
{
    child_setup setup = shell("exec true");
    setup.input = child_input::pipe;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    child_process child(setup);
    ASSERT_EQ(child.start_failure(), "");
    EXPECT_FALSE(child.write_input(std::string(1u << 20, 'x'), deadline));
    EXPECT_EQ(child.finish(deadline).describe(), "exit code 0");
}

TEST(ChildProcessTest, TempFolderIsRemovedWithAllItHolds)
{
    std::string path;
    {
        temp_folder folder;
        path = folder.path();
        ASSERT_FALSE(path.empty());
        child_setup setup = shell("mkdir -p a/b && echo x > a/b/c");
        setup.work_dir = path;
        ASSERT_EQ(run_child(setup, 10s).describe(), "exit code 0");
        ASSERT_EQ(::access((path + "/a/b/c").c_str(), F_OK), 0);
    }
    EXPECT_NE(::access(path.c_str(), F_OK), 0);
}

}  // namespace
}  // namespace zor_test
