// A module block can ask for a text or an array far larger than the memory
// the process may have: the receiver then ends with "Out of memory" instead
// of crashing.  The receiver runs under an address-space limit of 1 GiB (as
// `ulimit -v` sets it), which the sanitizers cannot run under.
#include "child_process.h"
#include "sanitizer.h"

#include <gtest/gtest.h>

#include <ostream>

namespace e2e {
namespace {

constexpr rlim_t address_space_limit = rlim_t{1} << 30;

struct HugeModule {
    const char *name;
    const char *sequence;
};

// Every size below is allocated before the first field it sizes is read.
const HugeModule huge_modules[] = {
    // counters_1 of 62^5 - 1 entries: 3.7 GB.
    {"counter-array", "<START:MODUL,1,1,zzzzz,0,0,0,0,1,0,1Z,1w,1,>"},
    // a name of 4294967295 characters: 4 GiB.
    {"name-text", "<START:MODUL,4gfFC3,1,1,0,0,0,0,1,0,1Z,>"},
    // timers of 4294967295 entries each, after a good counters_1.
    {"timer-array", "<START:MODUL,1,1,1,0,0,0,4gfFC3,1,0,1Z,1w,1,1,>"},
};

void PrintTo(const HugeModule &module, std::ostream *out) { *out << module.sequence; }

class MemoryLimit : public testing::TestWithParam<HugeModule> {};

TEST_P(MemoryLimit, HugeAllocationIsOutOfMemory) {
    if (zor_test::under_address_sanitizer)
        GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
    zor_test::temp_folder temp;
    ASSERT_FALSE(temp.path().empty());
    zor_test::child_setup setup;
    setup.program = ZOR_E2E_RECEIVER;
    setup.args = {"-s"};
    setup.work_dir = temp.path();
    setup.env = zor_test::base_environment({"ZOR_TEST_APPEND_LOG=" + temp.path() + "/append.log"});
    setup.env.push_back(std::string("LD_LIBRARY_PATH=") + ZOR_E2E_DOUBLE_DIR);
    setup.input = zor_test::child_input::pipe;
    setup.limits = {{RLIMIT_AS, address_space_limit}};

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    zor_test::child_process child(setup);
    ASSERT_EQ(child.start_failure(), "");
    child.write_input(GetParam().sequence, deadline);
    zor_test::child_result result = child.finish(deadline);

    EXPECT_EQ(result.describe(), "exit code 1");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "\n*** zor2dat fatal error: Out of memory\n");
}

INSTANTIATE_TEST_SUITE_P(E2e, MemoryLimit, testing::ValuesIn(huge_modules),
                         [](const auto &param_info) {
                             std::string name = param_info.param.name;
                             for (char &c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

}  // namespace
}  // namespace e2e
