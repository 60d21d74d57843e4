// Command line, usage text and version text.  The runs that end the process
// (-h and every refused command line) are death tests that compare standard
// error and standard output byte for byte.

#include "options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// Exact bytes print_usage is expected to write. UsageTextAndVersion swaps the version back to "%s"
// to rebuild usage_text, and the death tests compare the child's standard output against this
// text.
const std::string kUsage =
    "\nThis is ZOR++ Host-Target utility 'zor2dat v9.1.4.1' for reading textual\n"
    "encoded coverage data and converting it to a binary form datafile.\n"
    "\n"
    "Usage:\n"
    "\n"
    "  zor2dat [-i inputfile] [-o outputfile] [-b] [-s] [-h]\n"
    "\n"
    "Options:\n"
    "\n"
    "  -i inputfile\n"
    "       Input file name. Default piped stdin\n"
    "  -o outputfile[.dat]\n"
    "       Output file name. Default the given ZUR.dat(s) from input\n"
    "  -b   Brief. Detailed information of the transfer is not printed\n"
    "  -s   Silent. Do not print execution progress information\n"
    "  -h   Help. Display this command-line help\n"
    "\n"
    "Examples: zor2dat -i ZUR.txt\n"
    "          zor2dat -o ZUR-TEST5.dat -s < MON5.txt\n";

// Expected standard-error text of a refused command line: a leading newline, the prefix, the
// message and a final newline. For example, fatal("Unknown parameter -x") gives "\n*** zor2dat
// fatal error: Unknown parameter -x\n".
std::string fatal(const std::string &text) {
    return "\n*** zor2dat fatal error: " + text + "\n";
}

// Reads the file in binary mode so that every byte is compared exactly; a file that cannot be
// opened reads as an empty string.
std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A command line whose texts stay in place for the whole test, as the
// program's own argument vector does.
class CommandLine {
public:
    // Prepends the program name as argv[0], then points argv_ into each string's buffer. The
    // pointers are taken only after the insert, and args_ must not change afterwards or they would
    // dangle. The trailing nullptr ends the vector as a real argv does.
    explicit CommandLine(std::vector<std::string> args) : args_(std::move(args)) {
        args_.insert(args_.begin(), "zor2dat");
        for (std::string &a : args_) argv_.push_back(a.data());
        argv_.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(args_.size()); }
    char **argv() { return argv_.data(); }
    // Returns the very pointer handed to parse_options, so a test can check identity; arg(2) is
    // the value after the first option.
    const char *arg(size_t i) const { return argv_[i]; }

private:
    std::vector<std::string> args_;
    std::vector<char *> argv_;
};

// Joins the quoted arguments for SCOPED_TRACE, each followed by a space, so a failing row names
// its command line.
std::string describe(const std::vector<std::string> &args) {
    std::string out;
    for (const std::string &a : args) out += testing::PrintToString(a) + " ";
    return out;
}

class OptionsTest : public testing::Test {
protected:
    // parse_options sets brief and silent in globals that outlive a test, so each test starts them
    // at 0 again.
    void SetUp() override {
        brief = 0;
        silent = 0;
    }

    // Parses the command line and expects nothing printed.
    void parse(CommandLine &line) {
        // Both streams are captured because a command line that is accepted must print nothing at
        // all.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        parse_options(line.argc(), line.argv());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
};

using OptionsDeathTest = OptionsTest;

// Runs parse_options in a child process with its standard output in a file
// and expects it to end with `code`, `err` on standard error and `out` on
// standard output.
void expect_exit(const std::vector<std::string> &args, int code, const std::string &err,
                 const std::string &out) {
    SCOPED_TRACE(describe(args));
    // One file per test process: ctest runs the death tests side by side.
    const std::string out_path =
        testing::TempDir() + "options_test_stdout." + std::to_string(getpid());
    // Clears any file left by an earlier run, so stale output cannot match `out`.
    std::remove(out_path.c_str());
    // The block runs in a child process. Its standard output goes, unbuffered, to the file, so
    // every byte written before the exit is on disk; a failed freopen aborts, which fails the exit
    // check. The matcher compares the child's whole standard error with `err`.
    EXPECT_EXIT(
        {
            if (!std::freopen(out_path.c_str(), "w", stdout)) std::abort();
            std::setvbuf(stdout, nullptr, _IONBF, 0);
            CommandLine line(args);
            parse_options(line.argc(), line.argv());
        },
        testing::ExitedWithCode(code), testing::Eq(err));
    // The file is read only after the child has ended, so it holds all of the child's standard
    // output.
    EXPECT_EQ(read_file(out_path), out);
    std::remove(out_path.c_str());
}

}  // namespace

TEST_F(OptionsTest, NoArgumentsLeavesTheDefaults) {
    CommandLine line({});
    parse(line);
    EXPECT_EQ(input_path, nullptr);
    EXPECT_EQ(output_name, nullptr);
    EXPECT_EQ(brief, 0);
    EXPECT_EQ(silent, 0);
}

// The ".dat" ending is matched case-insensitively on ASCII letters, and only when something comes
// before it: ".dat" becomes ".dat.dat", and "" becomes ".dat".
TEST_F(OptionsTest, OutputNameGetsDatWhenItLacksIt) {
    struct {
        std::string value;
        std::string name;
    } const cases[] = {
        {"a.dat", "a.dat"},
        {"X.DAT", "X.DAT"},
        {"x.DaT", "x.DaT"},
        {"ZUR-TEST5.dat", "ZUR-TEST5.dat"},
        {".dat", ".dat.dat"},
        {"name.da", "name.da.dat"},
        {"ZUR", "ZUR.dat"},
        {"out.dat.txt", "out.dat.txt.dat"},
        {"abdat", "abdat.dat"},
        {"a.d\xc1t", "a.d\xc1t.dat"},  // only ASCII letters fold
        {"a.d\xe1t", "a.d\xe1t.dat"},
        {"", ".dat"},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(testing::PrintToString(row.value));
        CommandLine line({"-o", row.value});
        parse(line);
        ASSERT_NE(output_name, nullptr);
        EXPECT_EQ(std::string(output_name), row.name);
        // A name that passes is the argument itself, not a copy.
        EXPECT_EQ(output_name == line.arg(2), row.value == row.name);
        EXPECT_EQ(input_path, nullptr);
    }
}

TEST_F(OptionsTest, InputPathIsTheArgumentItself) {
    CommandLine line({"-i", "ZUR.txt"});
    parse(line);
    EXPECT_EQ(input_path, line.arg(2));
    EXPECT_EQ(output_name, nullptr);
}

// The word after -i or -o is taken verbatim even when it looks like an option, so "-s" becomes the
// output "-s.dat" and silent stays 0.
TEST_F(OptionsTest, ValueIsNeverTakenForAnOption) {
    CommandLine help({"-i", "-h"});
    parse(help);
    EXPECT_STREQ(input_path, "-h");

    CommandLine silence({"-o", "-s"});
    parse(silence);
    EXPECT_STREQ(output_name, "-s.dat");
    EXPECT_EQ(silent, 0);

    CommandLine empty({"-i", ""});
    parse(empty);
    EXPECT_STREQ(input_path, "");
}

// A later -i or -o replaces the earlier value; a repeated -b or -s just stays 1.
TEST_F(OptionsTest, LastValueWinsAndFlagsRepeat) {
    CommandLine line({"-i", "a", "-o", "x", "-b", "-i", "b", "-b", "-s", "-o", "y.DAT", "-s"});
    parse(line);
    EXPECT_STREQ(input_path, "b");
    EXPECT_STREQ(output_name, "y.DAT");
    EXPECT_EQ(brief, 1);
    EXPECT_EQ(silent, 1);

    CommandLine copies({"-o", "x", "-o", "y"});
    parse(copies);
    EXPECT_STREQ(output_name, "y.dat");
}

TEST_F(OptionsTest, UsageTextAndVersion) {
    EXPECT_EQ(std::strlen(usage_text), 606u);
    std::string format = kUsage;
    format.replace(format.find("9.1.4.1"), 7, "%s");
    EXPECT_EQ(std::string(usage_text), format);

    const char *version = version_text();
    EXPECT_STREQ(version, "9.1.4.1");
    EXPECT_EQ(version_text(), version);  // the same buffer every time

    testing::internal::CaptureStdout();
    print_usage();
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, kUsage);
    EXPECT_EQ(printed.size(), 611u);
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 20);
}

// The arguments are handled left to right, and -h ends the run with code 0. Anything after it,
// even "-x" or an "-i" without a value, is never looked at. A -s before -h suppresses the usage
// text; a -s after -h does not.
TEST_F(OptionsDeathTest, HelpPrintsUsageAndEndsTheRun) {
    const std::vector<std::string> shown[] = {
        {"-h"}, {"-h", "-s"}, {"-h", "-x"}, {"-h", "-i"}, {"-b", "-h"}, {"-i", "x", "-o", "y", "-h"},
    };
    for (const auto &args : shown) expect_exit(args, 0, "", kUsage);
    expect_exit({"-s", "-h"}, 0, "", "");
    expect_exit({"-s", "-b", "-h", "-x"}, 0, "", "");
}

TEST_F(OptionsDeathTest, MissingValueEndsTheRun) {
    expect_exit({"-i"}, 1, fatal("Input file name missing after -i"), "");
    expect_exit({"-b", "-o"}, 1, fatal("Output file name missing after -o"), "");
    expect_exit({"-i", "a", "-o"}, 1, fatal("Output file name missing after -o"), "");
    expect_exit({"-o", "a", "-i"}, 1, fatal("Input file name missing after -i"), "");
}

// Each refused word sits between -b and -h, so it is reached before help. The message echoes it
// literally, including "-%s%d", a 5000-byte word and the empty word.
TEST_F(OptionsDeathTest, UnknownParameterEndsTheRun) {
    const std::string refused[] = {
        "-bs", "-B", "-I", "-H", "-", "--", "", "xb", "-ifile", "ZUR.txt", "/h", "-x", "-h ",
        "-%s%d", "\xff", std::string(5000, 'a'),
    };
    for (const std::string &arg : refused)
        expect_exit({"-b", arg, "-h"}, 1, fatal("Unknown parameter " + arg), "");
    // An unknown word placed before -h ends the run with code 1 before help is reached.
    expect_exit({"-x", "-h"}, 1, fatal("Unknown parameter -x"), "");
    // "-o" is the value of -i; "x" is then no option.
    expect_exit({"-i", "-o", "x"}, 1, fatal("Unknown parameter x"), "");
}
