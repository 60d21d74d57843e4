// Receivers killed with SIGKILL at random moments while they append to one
// datafile: after every kill the datafile is whole and holds either the
// totals from before that receiver or the totals with its sequence added.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <thread>

#include "failure_injection.h"
#include "fault_support.h"

namespace zor_fault {
namespace {

constexpr unsigned kill_rounds = 200;
constexpr unsigned kill_seed = 20240611;
// Kills come at a random moment between the start and a little after the
// time that one whole run takes, and at least 5 ms.
constexpr int min_spread_us = 5000;

std::vector<zor_test::module_values> killed_modules()
{
    // Large enough that an append takes a while: the kills land before,
    // inside and after the library's read, write, fsync and rename.
    std::vector<zor_test::module_values> modules;
    for (uint32_t i = 0; i < 40; ++i)
        modules.push_back(counted_module("unit_" + std::to_string(i) + ".c", "killed.dat", 64, i));
    return modules;
}

// `rounds` kills, with `failures` made by the preloaded library when it is
// not empty (noted in `log`).
void kill_rounds_leave_whole_datafiles(unsigned rounds, const std::string &failures = "",
                                       const std::string &log = "")
{
    temp_folder folder;
    ASSERT_FALSE(folder.path().empty());
    const std::string datafile = folder.path() + "/killed.dat";
    const std::string input = folder.path() + "/input.txt";
    const auto base = killed_modules();
    write_bytes(input, zor_test::frame_sequences({zor_test::encode_sequence(base, {3})}));

    launch how;
    how.args = {"-s", "-o", datafile};
    how.stdin_file = input;
    how.work_dir = folder.path();
    if (!failures.empty())
        inject_failures(how, failures, log);

    // One unhurried run, in a folder of its own, measures the spread.
    temp_folder calibration;
    launch timed = how;
    timed.args = {"-s", "-o", calibration.path() + "/timed.dat"};
    const auto started = std::chrono::steady_clock::now();
    const outcome whole = run(timed);
    const auto run_us = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::steady_clock::now() - started).count();
    ASSERT_EQ(whole.describe(), "exit code 0") << whole.err;
    const int spread_us = std::max(min_spread_us, static_cast<int>(run_us * 5 / 4));

    std::mt19937 random(kill_seed);
    std::uniform_int_distribution<int> delay_us(0, spread_us);
    uint32_t appended = 0;  // the sequences that the datafile holds
    unsigned finished = 0, killed = 0, killed_after_append = 0, left_temp_file = 0;
    for (unsigned round = 1; round <= rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round) + " of seed " + std::to_string(kill_seed));
        const int delay = delay_us(random);
        outcome end;
        {
            child receiver(how);
            ASSERT_EQ(receiver.start_failure(), "");
            std::this_thread::sleep_for(std::chrono::microseconds(delay));
            receiver.kill_now();
            end = receiver.wait(10s);
        }
        ASSERT_FALSE(end.timed_out);
        const bool completed = end.exited;
        if (completed) {
            ASSERT_EQ(end.exit_code, 0) << end.err;
            ASSERT_EQ(end.err, "");
            ++finished;
        } else {
            ASSERT_EQ(end.signal, SIGKILL);
            ++killed;
        }

        // Each update removes what the kills before it left: never more
        // than one temporary file at a time.
        const size_t temp_files = temp_files_in(folder.path()).size();
        ASSERT_LE(temp_files, 1u) << "temporary files pile up";
        left_temp_file += temp_files != 0 && !completed;

        const datafile_contents now = read_datafile(datafile);
        if (now.status == datafile_status::not_found) {
            ASSERT_EQ(appended, 0u) << "the datafile vanished";
            ASSERT_FALSE(completed) << "a receiver ended with 0 but left no datafile";
            continue;
        }
        ASSERT_EQ(now.status, datafile_status::ok) << "not a valid datafile after a kill at "
                                                   << delay << " us: " << now.error;
        std::string why;
        const std::optional<uint32_t> k = multiple_of(now.modules, base, why);
        ASSERT_TRUE(k.has_value()) << why;
        if (completed) {
            ASSERT_EQ(*k, appended + 1) << "a receiver that ended with 0 lost its sequence";
        } else {
            ASSERT_TRUE(*k == appended || *k == appended + 1)
                << "held " << appended << " sequences, now " << *k;
        }
        if (!completed && *k == appended + 1)
            ++killed_after_append;
        appended = *k;
    }

    // Whatever the kills left behind, an unhurried receiver still appends.
    const std::vector<std::string> stray = temp_files_in(folder.path());
    const outcome last = run(how);
    ASSERT_EQ(last.describe(), "exit code 0") << last.err;
    const datafile_contents after = read_datafile(datafile);
    ASSERT_EQ(after.status, datafile_status::ok) << after.error;
    std::string why;
    EXPECT_EQ(multiple_of(after.modules, base, why), appended + 1) << why;
    // A kill during a write leaves its temporary file, and the next update
    // removes it: at most the last kill's file is there, and none after the
    // unhurried append.
    EXPECT_LE(stray.size(), 1u);
    EXPECT_TRUE(temp_files_in(folder.path()).empty());

    std::printf("%u rounds, kills within %d us: %u finished, %u killed (%u of them after the "
                "rename, %u leaving a temporary file), %zu stray temporary file(s) left\n",
                rounds, spread_us, finished, killed, killed_after_append, left_temp_file,
                stray.size());
    testing::Test::RecordProperty("stray_temporary_files", static_cast<int>(stray.size()));
}

TEST(KillTest, DatafileHoldsOldOrNewTotalsAfterEveryKill)
{
    kill_rounds_leave_whole_datafiles(kill_rounds);
}

// Where the file system has no unnamed files, the new datafile is written
// under its temporary name, and a kill during the write leaves that file:
// the next update removes it, so none piles up.
TEST(KillTest, NamedTemporaryFilesDoNotPileUp)
{
    temp_folder logs;
    ASSERT_FALSE(logs.path().empty());
    const std::string log = logs.path() + "/injected";
    kill_rounds_leave_whole_datafiles(kill_rounds / 2, "no-tmpfile", log);
    EXPECT_TRUE(read_bytes(log).has_value()) << "no O_TMPFILE was refused: the preload did not take";
}

}  // namespace
}  // namespace zor_fault
