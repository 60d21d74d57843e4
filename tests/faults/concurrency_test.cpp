// Many receivers feeding the same datafiles at once, each from its own pipe:
// the library's lock serialises their appends, so not one is lost.
#include <gtest/gtest.h>

#include <memory>

#include "fault_support.h"

namespace zor_fault {
namespace {

constexpr unsigned receivers = 16;
constexpr unsigned sequences_each = 20;

TEST(ConcurrencyTest, SixteenReceiversOnTwoDatafilesLoseNoAppend)
{
    temp_folder folder;
    ASSERT_FALSE(folder.path().empty());

    // Every sequence carries modules for both datafiles; half the receivers
    // name b.dat first, so their updates take the two locks in the other order.
    std::vector<zor_test::module_values> for_a, for_b;
    for (uint32_t i = 0; i < 4; ++i) {
        const std::string number = std::to_string(i);
        for_a.push_back(counted_module("a_" + number + ".c", "a.dat", 32, i));
        for_b.push_back(counted_module("b_" + number + ".c", "b.dat", 16, 10 + i));
    }
    auto joined = [](std::vector<zor_test::module_values> first,
                     const std::vector<zor_test::module_values> &second) {
        first.insert(first.end(), second.begin(), second.end());
        return first;
    };
    const std::string noise = "\nconsole line between sequences\n";
    std::string a_first = zor_test::encode_sequence(joined(for_a, for_b));
    std::string b_first = zor_test::encode_sequence(joined(for_b, for_a));
    a_first.append(noise);
    b_first.append(noise);

    launch how;
    how.args = {"-s"};
    how.env.push_back("ZOR_DATA_PATH=" + folder.path());
    how.stdin_pipe = true;
    std::vector<std::unique_ptr<child>> running;
    for (unsigned r = 0; r < receivers; ++r) {
        running.push_back(std::make_unique<child>(how));
        ASSERT_EQ(running.back()->start_failure(), "");
    }

    // Sequence by sequence, receiver by receiver, so that they all run at once.
    const auto deadline = std::chrono::steady_clock::now() + 40s;
    for (unsigned s = 0; s < sequences_each; ++s) {
        for (unsigned r = 0; r < receivers; ++r) {
            ASSERT_TRUE(running[r]->write_input(r % 2 == 0 ? a_first : b_first, deadline))
                << "receiver " << r << " stopped reading at sequence " << s + 1;
        }
    }
    for (unsigned r = 0; r < receivers; ++r) {
        const outcome end = running[r]->wait(40s);
        EXPECT_EQ(end.describe(), "exit code 0") << "receiver " << r << ": " << end.err;
        EXPECT_EQ(end.err, "") << "receiver " << r;
        EXPECT_EQ(end.out, "") << "receiver " << r;
    }

    const uint32_t total = receivers * sequences_each;
    for (const auto &[name, base] : {std::pair{"a.dat", for_a}, std::pair{"b.dat", for_b}}) {
        const datafile_contents got = read_datafile(folder.path() + "/" + name);
        ASSERT_EQ(got.status, datafile_status::ok) << name << ": " << got.error;
        std::string why;
        EXPECT_EQ(multiple_of(got.modules, base, why), total) << name << ": " << why;
    }
    EXPECT_EQ(temp_files_in(folder.path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace zor_fault
