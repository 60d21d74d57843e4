// The receiver works on a live pipe: it announces each pass before it reads,
// and hands a sequence to the datafile library as soon as the sequence's ">"
// has arrived, while the writer still holds the pipe open.  The test writes
// one sequence, waits for "Done.\n", and only then writes the next.
#include "child_process.h"
#include "escape_bytes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace e2e {
namespace {

// One module "a.c" for "x.dat": time stamp 900, counters_1 {13, 0},
// counters_3 {0}, counters_4 {0}, timers_1 {100}, timers_2 {999}.
constexpr const char *sequence = "<START:MODUL,3,5,2,0,1,0,1,EW,7,1Z,k,1b,1w,k,1c,1Z,1s,D,03,1c,G7,>";

std::string read_all(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

size_t occurrences(const std::string &text, const std::string &part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

struct Framing {
    const char *name;
    std::string first;   // written after the waiting line of pass 1
    std::string second;  // written after the first "Done.\n"
};

class Streaming : public testing::TestWithParam<Framing> {};

TEST_P(Streaming, EachSequenceIsHandedOverWhenItsEndArrives) {
    zor_test::temp_folder temp;
    ASSERT_FALSE(temp.path().empty());
    const std::string log = temp.path() + "/append.log";
    zor_test::child_setup setup;
    setup.program = ZOR_E2E_RECEIVER;
    setup.args = {"-b"};
    setup.work_dir = temp.path();
    setup.env = zor_test::base_environment({"ZOR_TEST_APPEND_LOG=" + log});
    setup.env.push_back(std::string("LD_LIBRARY_PATH=") + ZOR_E2E_DOUBLE_DIR);
    setup.input = zor_test::child_input::pipe;

    zor_test::child_process child(setup);
    ASSERT_EQ(child.start_failure(), "");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto has = [](const std::string &part, size_t times = 1) {
        return [part, times](const std::string &out) { return occurrences(out, part) >= times; };
    };

    // Nothing has been written yet: the waiting line must already be out.
    ASSERT_TRUE(child.wait_for_output(has("\n\nWaiting for data #1\n"), deadline));
    child.write_input(GetParam().first, deadline);
    ASSERT_TRUE(child.wait_for_output(has("Done.\n"), deadline));
    EXPECT_EQ(occurrences(read_all(log), "append "), 1u);

    child.write_input(GetParam().second, deadline);
    ASSERT_TRUE(child.wait_for_output(has("Done.\n", 2), deadline));
    ASSERT_TRUE(child.wait_for_output(has("\n\nWaiting for data #3\n"), deadline));
    EXPECT_EQ(occurrences(read_all(log), "append "), 2u);

    const zor_test::child_result result = child.finish(deadline);
    EXPECT_TRUE(result.exited && result.exit_code == 0) << result.describe();
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(escape_bytes(result.out),
              escape_bytes("\nStarting ZOR++ Host-Target receiver v9.1.4.1\n"
                           "Brief mode\n"
                           "\n\nWaiting for data #1\n"
                           "Data received, 1 module(s)\nAppending modules\nDone.\n"
                           "\n\nWaiting for data #2\n"
                           "Data received, 1 module(s)\nAppending modules\nDone.\n"
                           "\n\nWaiting for data #3\n"
                           "End of \"stdin\" reached. Program ended.\n\n"));
}

INSTANTIATE_TEST_SUITE_P(
    Framings, Streaming,
    testing::Values(Framing{"raw", std::string("boot\n") + sequence, std::string("\nlog line\n") + sequence},
                    // The data line of each sequence is still open (no line end yet).
                    Framing{"line_prefix", std::string("DIROZAD:") + sequence,
                            std::string("\nlog line\nDIROZAD:") + sequence}),
    [](const testing::TestParamInfo<Framing> &framing) { return std::string(framing.param.name); });

}  // namespace
}  // namespace e2e
