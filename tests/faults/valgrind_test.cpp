// The receiver under valgrind's memcheck on a set of runs of its own (with the
// real datafile library) and on the end-to-end case folders (with the
// library each case names): no leak, no invalid access on any path,
// the fatal ones included.  Memory that the receiver still holds when it
// leaves through exit() is "still reachable", which is no leak.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <thread>

#include "fault_support.h"

namespace fs = std::filesystem;

namespace zor_fault {
namespace {

// The end-to-end cases are many and valgrind is slow: past this number a
// spread over all groups is taken.
constexpr size_t max_e2e_cases = 100;
constexpr auto run_limit = 120s;

const std::vector<std::string> memcheck_options = {
    "--quiet", "--leak-check=full", "--show-leak-kinds=definite,indirect",
    "--errors-for-leak-kinds=definite,indirect", "--error-exitcode=99",
};
constexpr int memcheck_failed = 99;

struct memcheck_run {
    std::string name;
    launch how;                   // of the receiver; wrapped in valgrind when started
    std::optional<int> exit_code; // what the receiver must end with, when known
    std::shared_ptr<temp_folder> folder = std::make_shared<temp_folder>();
};

std::vector<std::string> read_lines(const fs::path &path)
{
    std::vector<std::string> lines;
    const std::string text = read_bytes(path).value_or("");
    size_t begin = 0;
    while (begin < text.size()) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return lines;
}

// The receiver's own runs, over every path of the program.
std::vector<memcheck_run> own_runs()
{
    using zor_test::encode_sequence;
    using zor_test::frame_sequences;
    std::vector<zor_test::module_values> a, b;
    for (uint32_t i = 0; i < 3; ++i) {
        a.push_back(counted_module("a" + std::to_string(i) + ".c", "a.dat", 24, i));
        b.push_back(counted_module("b" + std::to_string(i) + ".c", "b.dat", 8, 5 + i));
    }
    std::vector<zor_test::module_values> both = a;
    both.insert(both.end(), b.begin(), b.end());
    const std::string good = encode_sequence(both);
    const std::string small = encode_sequence({a[0]});
    std::string bad_magic = good;
    bad_magic.replace(bad_magic.find("MODUL"), 5, "MODUM");
    std::string bad_comma = good;
    bad_comma[good.size() / 2] = '#';
    zor_test::frame_options prefixed;
    prefixed.mode = zor_test::framing::line_prefix;
    prefixed.line_length = 30;
    prefixed.line_end = "\r\n";
    prefixed.noise_between_lines = "[uart] heartbeat";

    struct row {
        const char *name;
        std::vector<std::string> args;
        std::string input;
        int exit_code;
        bool datafile_exists = false;  // run once without valgrind first
    };
    const std::vector<row> rows = {
        {"detail_mode_two_datafiles", {}, frame_sequences({good, small}), 0},
        {"brief_merge_into_existing", {"-b"}, frame_sequences({good}), 0, true},
        {"line_prefix_zero_runs_from_file", {"-i", "input.txt"},
         frame_sequences({encode_sequence(both, {2}), small}, prefixed), 0},
        {"bad_data_then_good", {}, frame_sequences({bad_magic, bad_comma, good}), 0},
        {"end_inside_sequence", {}, frame_sequences({small}) + good.substr(0, good.size() / 2), 1},
        {"append_fails", {"-o", "file/x.dat"}, frame_sequences({good}), 1},
        {"output_name_removes_variables", {"-s", "-o", "one"}, frame_sequences({good}), 0},
        {"no_coverage_data", {}, "console text only\n", 1},
        {"unknown_option", {"-x"}, "", 1},
    };
    std::vector<memcheck_run> runs;
    for (const row &r : rows) {
        memcheck_run run_of{r.name, {}, r.exit_code};
        const std::string work = run_of.folder->path();
        write_bytes(work + "/input.txt", r.input);
        write_bytes(work + "/file", "a regular file\n");
        run_of.how.args = r.args;
        run_of.how.work_dir = work;
        run_of.how.stdin_file = work + "/input.txt";
        run_of.how.env.push_back("ZOR_DATA_PATH=" + work);
        // Present only where -o has the receiver remove it.
        if (std::find(r.args.begin(), r.args.end(), "-o") != r.args.end())
            run_of.how.env.push_back("ZOR_DATA_NAME=ignored.dat");
        if (r.datafile_exists)
            run(run_of.how);
        runs.push_back(std::move(run_of));
    }
    return runs;
}

// One case folder of the end-to-end suite, set up as its runner does; no
// run for a case that needs a terminal.
std::optional<memcheck_run> e2e_run(const fs::path &dir)
{
    if (fs::exists(dir / "stdin.tty"))
        return std::nullopt;
    std::string library = read_bytes(dir / "library").value_or("double");
    library.erase(library.find_last_not_of(" \n") + 1);
    const std::string double_dir = ZOR_FAULT_DOUBLE_DIR;
    if (library != "real" && double_dir.empty())
        return std::nullopt;

    memcheck_run r{dir.parent_path().filename().string() + "/" + dir.filename().string(), {}, {}};
    const fs::path work = fs::path(r.folder->path()) / "work";
    fs::create_directory(work);
    if (fs::is_directory(dir / "files"))
        fs::copy(dir / "files", work, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    r.how.args = read_lines(dir / "args");
    r.how.work_dir = work.string();
    r.how.env.push_back("ZOR_TEST_APPEND_LOG=" + r.folder->path() + "/append.log");
    const std::vector<std::string> env_lines = read_lines(dir / "env");
    if (library != "real")
        r.how.env.push_back("LD_LIBRARY_PATH=" + double_dir);
    else if (std::none_of(env_lines.begin(), env_lines.end(),
                          [](const std::string &l) { return l.starts_with("ZOR_DATA_PATH="); }))
        r.how.env.push_back("ZOR_DATA_PATH=" + work.string());
    for (const std::string &line : env_lines)
        zor_test::set_variable(r.how.env, line);
    for (const std::string &line : read_lines(dir / "double_env"))
        zor_test::set_variable(r.how.env, line);
    if (fs::exists(dir / "stdin"))
        r.how.stdin_file = (dir / "stdin").string();
    else if (fs::exists(dir / "stdin.redirect"))
        r.how.stdin_file = (dir / "stdin.redirect").string();
    return r;
}

// Every case folder, or an even spread over the groups when they are many.
std::vector<fs::path> e2e_case_folders()
{
    std::map<std::string, std::vector<fs::path>> groups;
    std::error_code ec;
    for (const auto &group : fs::directory_iterator(ZOR_FAULT_E2E_CASES, ec)) {
        if (!group.is_directory())
            continue;
        for (const auto &one : fs::directory_iterator(group.path()))
            if (one.is_directory())
                groups[group.path().filename().string()].push_back(one.path());
    }
    size_t total = 0;
    for (auto &[name, cases] : groups) {
        std::sort(cases.begin(), cases.end());
        total += cases.size();
    }
    // As many from each group as a round-robin over the groups gives,
    // spread evenly over the group.
    const size_t wanted = std::min(total, max_e2e_cases);
    std::map<std::string, size_t> quota;
    for (size_t round = 0, taken = 0; taken < wanted; ++round)
        for (const auto &[name, cases] : groups)
            if (round < cases.size() && taken < wanted) {
                ++quota[name];
                ++taken;
            }
    std::vector<fs::path> chosen;
    for (const auto &[name, cases] : groups)
        for (size_t j = 0; j < quota[name]; ++j)
            chosen.push_back(cases[j * cases.size() / quota[name]]);
    return chosen;
}

TEST(ValgrindTest, NoLeakNoInvalidAccess)
{
    const std::string valgrind = ZOR_FAULT_VALGRIND;
    if (valgrind.empty() || ::access(valgrind.c_str(), X_OK) != 0)
        GTEST_SKIP() << "valgrind is not installed";

    std::vector<memcheck_run> runs = own_runs();
    for (const fs::path &dir : e2e_case_folders())
        if (std::optional<memcheck_run> r = e2e_run(dir))
            runs.push_back(std::move(*r));

    const size_t jobs = std::clamp<size_t>(std::thread::hardware_concurrency(), 2, 8);
    struct started {
        memcheck_run *run;
        std::unique_ptr<child> process;
        std::string log;
    };
    std::vector<started> active;
    auto finish_one = [&](started &s) {
        const outcome end = s.process->wait(run_limit);
        SCOPED_TRACE(s.run->name);
        EXPECT_FALSE(end.timed_out);
        EXPECT_TRUE(end.exited) << end.describe();
        EXPECT_NE(end.exit_code, memcheck_failed)
            << "memcheck found errors:\n" << read_bytes(s.log).value_or("(no log)");
        if (s.run->exit_code) {
            EXPECT_EQ(end.exit_code, *s.run->exit_code) << end.err;
        }
    };
    for (memcheck_run &r : runs) {
        if (active.size() == jobs) {
            finish_one(active.front());
            active.erase(active.begin());
        }
        launch wrapped = r.how;
        const std::string log = r.folder->path() + "/memcheck.log";
        wrapped.program = valgrind;
        wrapped.args = memcheck_options;
        wrapped.args.push_back("--log-file=" + log);
        wrapped.args.push_back(ZOR_FAULT_RECEIVER);
        wrapped.args.insert(wrapped.args.end(), r.how.args.begin(), r.how.args.end());
        active.push_back({&r, std::make_unique<child>(wrapped), log});
        ASSERT_EQ(active.back().process->start_failure(), "");
    }
    for (started &s : active)
        finish_one(s);
    RecordProperty("runs", static_cast<int>(runs.size()));
}

}  // namespace
}  // namespace zor_fault
