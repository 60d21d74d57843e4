// Runs the receiver on every case folder under cases/<group>/<case>/ and
// compares its standard output, standard error, exit code and (through the
// library double's log) what it handed to the datafile library, byte for
// byte.  The case format is described in README.md beside this file.
#include "child_process.h"
#include "datafile_dump.h"
#include "escape_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace e2e {
namespace {

// Shared by the pipe write and finish, both measured from one deadline taken just before the child
// starts.
constexpr auto case_timeout = std::chrono::seconds(20);

// One case folder; group and name only feed the test name, dir is where every case file is read
// from.
struct CaseDir {
    std::string group;
    std::string name;
    fs::path dir;
};

// nullopt only when the file cannot be opened, which lets a caller tell a missing file from an
// empty one.
std::optional<std::string> read_file(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// For the optional case files a missing file and an empty one mean the same.
std::string read_or_empty(const fs::path &path) {
    return read_file(path).value_or("");
}

// Lines of a file, each ended by a line feed; a last line without one counts too.
std::vector<std::string> read_lines(const fs::path &path) {
    std::vector<std::string> lines;
    const std::string text = read_or_empty(path);
    size_t begin = 0;
    while (begin < text.size()) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        // E.g. "a\n\nb" gives {"a", "", "b"}; an empty or missing file gives no lines.
        lines.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return lines;
}

std::vector<CaseDir> find_cases() {
    std::vector<CaseDir> cases;
    const fs::path root = ZOR_E2E_CASES_DIR;
    std::error_code ec;
    // If the cases folder is missing, ec is set and no case is found; the uninstantiated test is
    // then allowed below. The inner iterator has no error_code, so it throws on an error.
    for (const auto &group : fs::directory_iterator(root, ec)) {
        if (!group.is_directory()) continue;
        for (const auto &one : fs::directory_iterator(group.path())) {
            if (!one.is_directory()) continue;
            cases.push_back({group.path().filename().string(), one.path().filename().string(), one.path()});
        }
    }
    // Sorting by full path gives the same test order on every file system.
    std::sort(cases.begin(), cases.end(), [](const CaseDir &a, const CaseDir &b) { return a.dir < b.dir; });
    return cases;
}

// Shown by GoogleTest in place of the parameter's bytes.
void PrintTo(const CaseDir &one, std::ostream *os) {
    *os << one.dir.string();
}

// E.g. group "parse" and case "bad-stamp" give "parse_bad_stamp", since GoogleTest names may hold
// only letters, digits and underscores.
std::string test_name(const testing::TestParamInfo<CaseDir> &info) {
    std::string name = info.param.group + "_" + info.param.name;
    for (char &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

// True when some line starts with "name=", so "ZOR_DATA_PATHX=1" does not count for ZOR_DATA_PATH.
bool defines(const std::vector<std::string> &lines, const std::string &name) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string &line) { return line.compare(0, name.size() + 1, name + "=") == 0; });
}

// Where two texts first differ, and both in escaped form, one display line
// per input line.
std::string describe_difference(const std::string &expected, const std::string &actual) {
    size_t at = 0;
    while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
    const size_t line = 1 + static_cast<size_t>(std::count(expected.begin(), expected.begin() + static_cast<long>(at), '\n'));
    const size_t line_start = expected.rfind('\n', at == 0 ? 0 : at - 1);
    // In that example the previous line feed is at 2, so column 4 - 2 = 2; without an earlier line
    // feed the column is at + 1.
    const size_t column = line_start == std::string::npos || at == 0 ? at + 1 : at - line_start;
    std::ostringstream text;
    text << "first difference at byte " << at << " (line " << line << ", column " << column << ")\n"
         << "--- expected (" << expected.size() << " bytes)\n"
         << escape_bytes(expected) << "\n--- actual (" << actual.size() << " bytes)\n"
         << escape_bytes(actual) << "\n---";
    return text.str();
}

void expect_same(const char *what, const std::string &expected, const std::string &actual) {
    // ADD_FAILURE does not stop the test, so every mismatching output is reported in one run.
    if (expected != actual) ADD_FAILURE() << what << " differs: " << describe_difference(expected, actual);
}

const std::set<std::string> known_entries = {"args", "stdin", "stdin.redirect", "stdin.tty", "files", "env",
                                             "expected", "library", "double_env"};
const std::set<std::string> known_expected = {"stdout", "stderr", "exit", "appended", "datafiles"};

class Case : public testing::TestWithParam<CaseDir> {};

TEST_P(Case, MatchesExpected) {
    const fs::path dir = GetParam().dir;

    // Only expected/exit is required; every other expected file defaults to empty.
    const auto exit_text = read_file(dir / "expected" / "exit");
    ASSERT_TRUE(exit_text.has_value()) << "expected/exit is missing";
    // A misspelt file would silently be ignored: refuse what the format does not know.
    for (const auto &entry : fs::directory_iterator(dir)) {
        EXPECT_TRUE(known_entries.count(entry.path().filename().string()))
            << "unknown entry in the case folder: " << entry.path();
    }
    for (const auto &entry : fs::directory_iterator(dir / "expected")) {
        EXPECT_TRUE(known_expected.count(entry.path().filename().string()))
            << "unknown entry in expected/: " << entry.path();
    }
    // atoi ignores a trailing line feed, so "1\n" gives 1.
    const int expected_exit = std::atoi(exit_text->c_str());

    std::string library = "double";
    if (const auto word = read_file(dir / "library")) {
        library = *word;
        // Trailing spaces and line feeds go; a file of only those becomes empty and fails the
        // check below.
        library.erase(library.find_last_not_of(" \n") + 1);
    }
    ASSERT_TRUE(library == "double" || library == "real") << "library must be double or real, not " << library;
    if (library == "double") {
        // The double leaves no real datafiles, so an expected dump there could never match.
        ASSERT_FALSE(fs::exists(dir / "expected" / "datafiles")) << "expected/datafiles needs library real";
    }

    zor_test::temp_folder temp;
    ASSERT_FALSE(temp.path().empty()) << "could not make a temporary folder";
    const fs::path work = fs::path(temp.path()) / "work";
    const fs::path log = fs::path(temp.path()) / "append.log";
    fs::create_directory(work);
    if (fs::is_directory(dir / "files"))
        fs::copy(dir / "files", work, fs::copy_options::recursive | fs::copy_options::copy_symlinks);

    zor_test::child_setup setup;
    setup.program = ZOR_E2E_RECEIVER;
    setup.args = read_lines(dir / "args");
    setup.work_dir = work.string();

    // Every run logs to its own append.log, which is compared with expected/appended after the
    // run.
    setup.env = zor_test::base_environment({"ZOR_TEST_APPEND_LOG=" + log.string()});
    const std::vector<std::string> env_lines = read_lines(dir / "env");
    // The double is chosen through the library search path; with the real library the datafiles
    // land in the work folder unless the case's env names ZOR_DATA_PATH itself.
    if (library == "double")
        setup.env.push_back(std::string("LD_LIBRARY_PATH=") + ZOR_E2E_DOUBLE_DIR);
    else if (!defines(env_lines, "ZOR_DATA_PATH"))
        setup.env.push_back("ZOR_DATA_PATH=" + work.string());
    // The case's env lines and then double_env lines are set after these defaults.
    for (const std::string &line : env_lines) zor_test::set_variable(setup.env, line);
    for (const std::string &line : read_lines(dir / "double_env")) zor_test::set_variable(setup.env, line);

    // Each exists() result counts as 0 or 1, so the sum counts how many input files are present.
    const int inputs = fs::exists(dir / "stdin") + fs::exists(dir / "stdin.redirect") + fs::exists(dir / "stdin.tty");
    ASSERT_LE(inputs, 1) << "at most one of stdin, stdin.redirect, stdin.tty";
    // Without any input file the child gets a pipe closed from the start.
    setup.input = zor_test::child_input::closed_pipe;
    if (fs::exists(dir / "stdin")) {
        setup.input = zor_test::child_input::pipe;
    } else if (fs::exists(dir / "stdin.redirect")) {
        setup.input = zor_test::child_input::file;
        setup.input_file = (dir / "stdin.redirect").string();
    } else if (fs::exists(dir / "stdin.tty")) {
        setup.input = zor_test::child_input::terminal;
    }

    const auto deadline = std::chrono::steady_clock::now() + case_timeout;
    zor_test::child_process child(setup);
    ASSERT_EQ(child.start_failure(), "");
    // A receiver that ends before it has read all its input drops the rest.
    if (setup.input == zor_test::child_input::pipe) child.write_input(read_or_empty(dir / "stdin"), deadline);
    const zor_test::child_result result = child.finish(deadline);

    // A failure to run or collect the child makes the output comparisons meaningless, so it stops
    // the test.
    ASSERT_EQ(result.failure, "");
    EXPECT_FALSE(result.timed_out) << "the receiver did not end within "
                                   << std::chrono::seconds(case_timeout).count() << " s";
    // A child ended by a signal fails here even when the codes would match, because exited must
    // hold too.
    EXPECT_TRUE(result.exited && result.exit_code == expected_exit)
        << "expected exit code " << expected_exit << ", got " << result.describe();
    expect_same("stdout", read_or_empty(dir / "expected" / "stdout"), result.out);
    expect_same("stderr", read_or_empty(dir / "expected" / "stderr"), result.err);
    expect_same("library log (appended)", read_or_empty(dir / "expected" / "appended"), read_or_empty(log));

    // The datafiles are compared only where the case says what they must hold.
    if (library == "real" && fs::exists(dir / "expected" / "datafiles")) {
        std::string dump_failure;
        const std::string dump = dump_datafiles(work, dump_failure);
        ASSERT_EQ(dump_failure, "");
        // The dump is taken from the work folder, the same folder ZOR_DATA_PATH points to unless
        // the case sets it.
        expect_same("datafiles", read_or_empty(dir / "expected" / "datafiles"), dump);
    }
}

INSTANTIATE_TEST_SUITE_P(E2e, Case, testing::ValuesIn(find_cases()), test_name);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Case);

}  // namespace
}  // namespace e2e
