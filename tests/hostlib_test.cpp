// Datafile library: appends through the three C calls, read back with the
// datafile reader; merging, datafile names from the environment, refusal of
// damaged datafiles, failing writes, and several processes at once.

#include "datafile.h"
#include "hostlib.h"
#include "library_folder_test.h"
#include "merge_rule.h"
#include "record_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace fs = std::filesystem;

namespace {

using zor_test::put_file;

using u32s = std::vector<uint32_t>;

// One module as a test states it; record_list builds module_records from it.
struct test_module {
    std::string name;
    std::string data_file = "cov.dat";
    uint32_t time_stamp = 1700000000;
    uint32_t word_after_stamp = 0;
    u32s counters_1{1}, counters_2{}, counters_3{}, counters_4{}, counters_5{}, timers_1{}, timers_2{};

    datafile_module expected() const
    {
        return {name,       time_stamp, word_after_stamp, counters_1, counters_2,
                counters_3, counters_4, counters_5,       timers_1,   timers_2};
    }
};

// The records of one data sequence built from modules given in arrival order,
// linked newest first as the receiver links them.  Keeps the modules alive.
class record_list {
public:
    explicit record_list(std::vector<test_module> modules) : modules_(std::move(modules))
    {
        records_.resize(modules_.size());
        for (size_t i = 0; i < modules_.size(); ++i) {
            test_module &s = modules_[i];
            module_record &r = records_[i];
            r = zor_test::record_view(s, s.data_file);
            r.next = i == 0 ? nullptr : &records_[i - 1];
        }
    }
    const module_record *head() const { return records_.empty() ? nullptr : &records_.back(); }
    module_record &record(size_t arrival) { return records_[arrival]; }

private:
    std::vector<test_module> modules_;
    std::vector<module_record> records_;
};

int append(std::vector<test_module> modules)
{
    record_list list(std::move(modules));
    return zor_host_append(list.head());
}

std::string file_bytes(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Recomputes the trailing checksum, so that a test can damage the content
// behind the checksum's back.
void fix_checksum(std::string &bytes)
{
    uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef *>(bytes.data()),
                                  uInt(bytes.size() - 4)));
    for (int i = 0; i < 4; ++i)
        bytes[bytes.size() - 4 + i] = char(crc >> (8 * i));
}

void put_u32(std::string &bytes, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = char(v >> (8 * i));
}

// Every file below `dir` whose name ends in `suffix`, relative to `dir`.
std::vector<std::string> files_ending(const fs::path &dir, const std::string &suffix)
{
    std::vector<std::string> found;
    for (const auto &e : fs::recursive_directory_iterator(dir)) {
        std::string p = e.path().lexically_relative(dir).string();
        if (e.is_regular_file() && p.size() >= suffix.size() &&
            p.compare(p.size() - suffix.size(), suffix.size(), suffix) == 0)
            found.push_back(p);
    }
    std::sort(found.begin(), found.end());
    return found;
}

// Each test runs in a fresh folder of its own (library_folder_test.h).
class Hostlib : public zor_test::library_folder_test {
protected:
    std::vector<datafile_module> read_back(const std::string &name)
    {
        datafile_contents c = read_datafile((dir / name).string());
        EXPECT_EQ(c.status, datafile_status::ok) << name << ": " << c.error;
        return c.modules;
    }

    // Appends and expects a failure whose message holds every one of `parts`.
    void expect_failure(std::vector<test_module> modules, std::vector<std::string> parts)
    {
        int rc = append(std::move(modules));
        ASSERT_NE(rc, 0);
        std::string message = zor_error_make_message(rc);
        for (const std::string &part : parts)
            EXPECT_NE(message.find(part), std::string::npos) << message << "\nlacks: " << part;
    }
};

test_module full_module()
{
    test_module m;
    m.name = "full.c";
    m.word_after_stamp = 0xDEADBEEF;
    m.counters_1 = {1, 2, 3};
    m.counters_2 = {4};
    m.counters_3 = {5, 6};
    m.counters_4 = {7, 8};
    m.counters_5 = {9, 10, 11, 12};
    m.timers_1 = {0xFFFFFFFF};
    m.timers_2 = {13};
    return m;
}

TEST_F(Hostlib, NewDatafileHoldsEveryFieldAndLeavesTheRecordsAlone)
{
    test_module bare{.name = "bare.c", .counters_1 = {42}};
    record_list list({full_module(), bare});
    std::vector<module_record> before = {list.record(0), list.record(1)};

    int rc = zor_host_append(list.head());
    ASSERT_EQ(rc, 0) << zor_error_make_message(rc);

    EXPECT_EQ(read_back("cov.dat"), (std::vector{full_module().expected(), bare.expected()}));
    EXPECT_EQ(std::memcmp(&before[0], &list.record(0), sizeof(module_record)), 0);
    EXPECT_EQ(std::memcmp(&before[1], &list.record(1), sizeof(module_record)), 0);
    EXPECT_EQ(list.record(0).counters_1[0], 1u);
    EXPECT_EQ(files_ending(dir, ""), (std::vector<std::string>{"cov.dat", "cov.dat.lock"}));
}

TEST_F(Hostlib, NullListIsANoOp)
{
    EXPECT_EQ(zor_host_append(nullptr), 0);
    EXPECT_TRUE(fs::is_empty(dir));
}

// The layout of docs/datafile.md, byte by byte, for a one-module file.
TEST_F(Hostlib, FileLayoutIsFixedLittleEndian)
{
    ASSERT_EQ(append({{.name = "m", .time_stamp = 0x04030201, .word_after_stamp = 5,
                       .counters_1 = {0x0A0B0C0D}, .timers_1 = {6}, .timers_2 = {7}}}),
              0);
    static const char layout[] = "ZORDAT\r\n"
                                 "\x01\0\0\0"                      // version
                                 "\x01\0\0\0"                      // modules
                                 "\x49\0\0\0\0\0\0\0"              // file length 73
                                 "\x01\0\0\0m"                     // name
                                 "\x01\x02\x03\x04\x05\0\0\0"      // stamp, word after it
                                 "\x01\0\0\0\0\0\0\0\0\0\0\0"      // count_1, count_2, count_3_4
                                 "\0\0\0\0\x01\0\0\0"              // count_5, count_timers
                                 "\x0D\x0C\x0B\x0A\x06\0\0\0\x07\0\0\0"  // counters_1, timers
                                 "CRC!";
    std::string expected(layout, sizeof layout - 1);
    ASSERT_EQ(expected.size(), 73u);
    fix_checksum(expected);
    EXPECT_EQ(file_bytes(dir / "cov.dat"), expected);
}

TEST_F(Hostlib, SameModuleTwiceAddsUpAndSaturates)
{
    test_module m = full_module();
    m.counters_1 = {1, 0xFFFFFF00, 0xFFFFFFFF};
    m.timers_1 = {0x80000000};
    ASSERT_EQ(append({m}), 0);
    m.word_after_stamp = 77;
    ASSERT_EQ(append({m}), 0);

    datafile_module want = full_module().expected();
    want.word_after_stamp = 77;
    want.counters_1 = {2, 0xFFFFFFFF, 0xFFFFFFFF};
    want.counters_2 = {8};
    want.counters_3 = {10, 12};
    want.counters_4 = {14, 16};
    want.counters_5 = {18, 20, 22, 24};
    want.timers_1 = {0xFFFFFFFF};
    want.timers_2 = {26};
    EXPECT_EQ(read_back("cov.dat"), std::vector{want});
}

TEST_F(Hostlib, TwoCopiesInOneListAreBothCounted)
{
    test_module m = full_module();
    ASSERT_EQ(append({m, m}), 0);
    EXPECT_EQ(read_back("cov.dat").at(0).counters_5, (u32s{18, 20, 22, 24}));
}

// A module rebuilt (another stamp or other counts) replaces the old one in
// its place; a new module goes to the end.
TEST_F(Hostlib, RebuiltModuleReplacesInPlace)
{
    struct row {
        const char *change;
        void (*apply)(test_module &);
    } rows[] = {
        {"time stamp", [](test_module &m) { m.time_stamp += 1; }},
        {"count_1", [](test_module &m) { m.counters_1.push_back(1); }},
        {"count_2", [](test_module &m) { m.counters_2.clear(); }},
        {"count_3_4", [](test_module &m) { m.counters_3 = m.counters_4 = {1, 2, 3}; }},
        {"count_5", [](test_module &m) { m.counters_5.pop_back(); }},
        {"count_timers", [](test_module &m) { m.timers_1 = m.timers_2 = {}; }},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.change);
        fs::remove(dir / "cov.dat");
        test_module after{.name = "after.c"};
        ASSERT_EQ(append({full_module(), after}), 0);
        test_module rebuilt = full_module();
        r.apply(rebuilt);
        test_module added{.name = "added.c"};
        ASSERT_EQ(append({added, rebuilt}), 0);
        EXPECT_EQ(read_back("cov.dat"),
                  (std::vector{rebuilt.expected(), after.expected(), added.expected()}));
    }
}

// Oldest first: the old build, then two copies of the rebuilt one, ends as
// the rebuilt module counted twice (newest first would end as the old one),
// whether the datafile is new or already holds the old build.
TEST_F(Hostlib, ListIsTakenOldestFirst)
{
    test_module old_build{.name = "m.c", .time_stamp = 100, .counters_1 = {5}};
    test_module new_build{.name = "m.c", .time_stamp = 200, .counters_1 = {7}};
    test_module again = new_build;
    again.counters_1 = {1};
    for (bool file_holds_it : {false, true}) {
        SCOPED_TRACE(file_holds_it ? "datafile holds the old build" : "new datafile");
        fs::remove(dir / "cov.dat");
        if (file_holds_it) {
            ASSERT_EQ(append({old_build}), 0);
        }
        ASSERT_EQ(append({old_build, new_build, again}), 0);
        std::vector<datafile_module> got = read_back("cov.dat");
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].time_stamp, 200u);
        EXPECT_EQ(got[0].counters_1, u32s{8});
    }
}

// Module i of a datafile large enough that an append touching a few of its
// modules changes them where they lie and updates the checksum from the old
// one; values near the top saturate.
test_module numbered_module(int i, uint32_t salt)
{
    test_module m{.name = "module_" + std::to_string(i), .time_stamp = 1000u + uint32_t(i % 7)};
    m.word_after_stamp = salt ^ uint32_t(i);
    m.counters_1.assign(40 + i % 5, 0);
    for (size_t k = 0; k < m.counters_1.size(); ++k)
        m.counters_1[k] = k % 9 == 0 ? 0xFFFFFFF0u - salt : uint32_t(i * 31 + k) * salt;
    m.counters_2 = u32s(i % 3, salt + 1);
    m.counters_3 = m.counters_4 = u32s(2, uint32_t(i) + salt);
    m.counters_5 = u32s(i % 4, 7);
    m.timers_1 = m.timers_2 = u32s(i % 2, salt * 3);
    return m;
}

// Appends that touch some modules of a 300-module datafile: the file read
// back is exactly the encoding of what the merge rule gives, whatever the
// way the library took (changes in place with the checksum updated, or
// computed anew; a copy when a rebuilt module changes size).
TEST_F(Hostlib, AppendsToALargeDatafileGiveTheMergeRulesBytes)
{
    constexpr int modules = 300;
    std::vector<test_module> base;
    for (int i = 0; i < modules; ++i)
        base.push_back(numbered_module(i, 1));
    auto rebuilt = [](int i, void (*change)(test_module &)) {
        test_module m = numbered_module(i, 5);
        change(m);
        return m;
    };
    struct row {
        const char *what;
        std::vector<test_module> appended;
    } rows[] = {
        {"one module added to", {numbered_module(150, 2)}},
        {"first, middle and last added to",
         {numbered_module(0, 2), numbered_module(150, 3), numbered_module(modules - 1, 4)}},
        {"neighbours added to, one twice",
         {numbered_module(20, 2), numbered_module(21, 3), numbered_module(22, 4),
          numbered_module(21, 5)}},
        {"rebuilt with another stamp, same size",
         {rebuilt(7, [](test_module &m) { m.time_stamp += 100; })}},
        {"rebuilt with other counts, same size",
         {rebuilt(8, [](test_module &m) {
             m.counters_1.push_back(9);
             m.counters_2.pop_back();
         })}},
        {"rebuilt larger", {rebuilt(9, [](test_module &m) { m.counters_1.push_back(9); })}},
        {"rebuilt smaller, then added to",
         {rebuilt(10, [](test_module &m) { m.counters_1.pop_back(); }),
          rebuilt(10, [](test_module &m) { m.counters_1.pop_back(); })}},
        {"new modules", {{.name = "new_1", .counters_1 = {1, 2}}, {.name = "new_2"}}},
        {"new module added to, old one rebuilt and added to",
         {{.name = "new_1", .counters_1 = {1, 2}},
          numbered_module(30, 2),
          {.name = "new_1", .counters_1 = {3, 0xFFFFFFFF}},
          rebuilt(31, [](test_module &m) { m.time_stamp = 1; }),
          rebuilt(31, [](test_module &m) { m.time_stamp = 1; })}},
        {"every module added to", base},
    };
    ASSERT_EQ(append(base), 0);
    const std::string original = file_bytes(dir / "cov.dat");
    std::vector<datafile_module> old;
    for (const test_module &m : base)
        old.push_back(m.expected());
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        put_file(dir / "cov.dat", original);
        std::vector<datafile_module> expected = old;
        for (const test_module &m : r.appended)
            zor_test::merge_by_rule(expected, m.expected());
        std::vector<unsigned char> encoded;
        std::string why;
        ASSERT_TRUE(encode_datafile(expected, encoded, why)) << why;

        int rc = append(r.appended);
        ASSERT_EQ(rc, 0) << zor_error_make_message(rc);
        EXPECT_EQ(read_back("cov.dat"), expected);
        EXPECT_EQ(file_bytes(dir / "cov.dat"), std::string(encoded.begin(), encoded.end()));
        // A second append starts from the buffers the first one left.
        rc = append(r.appended);
        ASSERT_EQ(rc, 0) << zor_error_make_message(rc);
        for (const test_module &m : r.appended)
            zor_test::merge_by_rule(expected, m.expected());
        EXPECT_EQ(read_back("cov.dat"), expected);
    }
}

TEST_F(Hostlib, ModulesGoToTheDatafilesTheirRecordsName)
{
    fs::create_directory(dir / "sub");
    test_module a1{.name = "a1", .data_file = "a.dat"};
    test_module b1{.name = "b1", .data_file = "sub/b.dat"};
    test_module a2{.name = "a2", .data_file = "a.dat"};
    test_module c1{.name = "c1", .data_file = (dir / "c.dat").string()};
    ASSERT_EQ(append({a1, b1, a2, a1, c1}), 0);
    datafile_module a1_twice = a1.expected();
    a1_twice.counters_1 = {2};
    EXPECT_EQ(read_back("a.dat"), (std::vector{a1_twice, a2.expected()}));
    EXPECT_EQ(read_back("sub/b.dat"), std::vector{b1.expected()});
    EXPECT_EQ(read_back("c.dat"), std::vector{c1.expected()});
}

// ZOR_DATA_NAME replaces the record's name; ZOR_DATA_PATH is the folder of
// a name that is not absolute; an empty variable counts as unset.  Both are
// set after zor_host_init (the fixture's), and read by each append.
TEST_F(Hostlib, EnvironmentResolvesTheDatafile)
{
    fs::create_directories(dir / "env");
    fs::create_directories(dir / "abs");
    std::string abs = (dir / "abs").string();
    std::string env = (dir / "env").string();
    struct row {
        std::optional<std::string> path, name;
        std::string data_file, expected;
    } rows[] = {
        {{}, {}, "rec.dat", "rec.dat"},
        {env, {}, "rec.dat", "env/rec.dat"},
        {env + "/", {}, "rec.dat", "env/rec.dat"},
        {"env", {}, "rec.dat", "env/rec.dat"},
        {"", {}, "rec.dat", "rec.dat"},
        {{}, "name.dat", "rec.dat", "name.dat"},
        {{}, "", "rec.dat", "rec.dat"},
        {"", "", "rec.dat", "rec.dat"},
        {env, "name.dat", "rec.dat", "env/name.dat"},
        {env, {}, abs + "/rec.dat", "abs/rec.dat"},
        {env, abs + "/name.dat", "rec.dat", "abs/name.dat"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.expected + " from " + r.data_file + " path=" + r.path.value_or("(unset)") +
                     " name=" + r.name.value_or("(unset)"));
        for (const auto &[var, value] :
             {std::pair{"ZOR_DATA_PATH", r.path}, std::pair{"ZOR_DATA_NAME", r.name}})
            value ? setenv(var, value->c_str(), 1) : unsetenv(var);
        ASSERT_EQ(append({{.name = "m.c", .data_file = r.data_file}}), 0);
        EXPECT_EQ(files_ending(dir, ".dat"), std::vector{r.expected});
        fs::remove(dir / r.expected);
    }
}

TEST_F(Hostlib, EnvironmentRemovedAfterAnAppendNoLongerGoverns)
{
    setenv("ZOR_DATA_NAME", "named.dat", 1);
    ASSERT_EQ(append({{.name = "m.c", .data_file = "rec.dat"}}), 0);
    unsetenv("ZOR_DATA_NAME");
    ASSERT_EQ(append({{.name = "m.c", .data_file = "rec.dat"}}), 0);
    EXPECT_EQ(files_ending(dir, ".dat"), (std::vector<std::string>{"named.dat", "rec.dat"}));
}

TEST_F(Hostlib, EmptyDatafileNameIsRefused)
{
    expect_failure({{.name = "m.c", .data_file = ""}}, {"m.c", "names no datafile"});
    setenv("ZOR_DATA_PATH", dir.c_str(), 1);
    expect_failure({{.name = "m.c", .data_file = ""}}, {"names no datafile"});
    EXPECT_EQ(files_ending(dir, ""), std::vector<std::string>{});
}

// The whole list is checked before any datafile is touched.
TEST_F(Hostlib, UnusableRecordFailsBeforeAnyWrite)
{
    record_list list({{.name = "ok.c", .data_file = "first.dat"},
                      {.name = "bad.c", .data_file = "second.dat", .counters_2 = {1, 2}}});
    list.record(1).counters_2 = nullptr;
    int rc = zor_host_append(list.head());
    ASSERT_NE(rc, 0);
    EXPECT_STREQ(zor_error_make_message(rc),
                 "Module record 2 of the list is unusable: counters_2 is missing");
    EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(Hostlib, MessagesForOtherCodes)
{
    EXPECT_STREQ(zor_error_make_message(12345), "Unknown datafile library error 12345");
    EXPECT_STREQ(zor_error_make_message(-7), "Unknown datafile library error -7");
    EXPECT_STREQ(zor_error_make_message(0), "No datafile library error");
    // A known code that is not the last error still gets a text of its own.
    for (int code = zor_err_not_initialised; code <= zor_err_internal; ++code)
        EXPECT_STRNE(zor_error_make_message(code), "") << code;
}

TEST_F(Hostlib, ExistingPermissionsAreKept)
{
    ASSERT_EQ(append({{.name = "m.c"}}), 0);
    fs::permissions(dir / "cov.dat", fs::perms(0640));
    ASSERT_EQ(append({{.name = "m.c"}}), 0);
    EXPECT_EQ(fs::status(dir / "cov.dat").permissions(), fs::perms(0640));
}

// A damaged datafile is refused, named with the reason, and left as it was.
TEST_F(Hostlib, DamagedDatafileIsRefusedAndLeftAlone)
{
    test_module a{.name = "ab", .counters_1 = {1, 2}};
    test_module b{.name = "ac", .counters_2 = {3}};
    ASSERT_EQ(append({a, b}), 0);
    const std::string good = file_bytes(dir / "cov.dat");
    // Header 24 bytes, module "ab" 42 bytes; then module "ac", 42 bytes.
    constexpr size_t count_1_of_ab = 24 + 4 + 2 + 8, ac = 24 + 42;
    struct row {
        const char *reason;
        std::string (*damage)(std::string);
    } rows[] = {
        {"the file is empty", [](std::string) { return std::string(); }},
        {"bad magic", [](std::string f) { f[0] = 'z'; return f; }},
        {"bad magic", [](std::string f) { f[7] = '\0'; return f; }},
        {"unsupported format version 2", [](std::string f) { f[8] = 2; return f; }},
        {"checksum mismatch", [](std::string f) { f[60] ^= 1; return f; }},
        {"checksum mismatch", [](std::string f) { f.back() ^= 0x80; return f; }},
        {"3 trailing bytes", [](std::string f) { return f + "xyz"; }},
        {"truncated (", [](std::string f) { f[16] += 1; return f; }},
        {"bad length field 0", [](std::string f) { put_u32(f, 16, 0); return f; }},
        {"module count 4294967295 does not fit",
         [](std::string f) { put_u32(f, 12, 0xFFFFFFFF); fix_checksum(f); return f; }},
        {"module count 3 does not fit",
         [](std::string f) { put_u32(f, 12, 3); fix_checksum(f); return f; }},
        {"module 1 of 2 does not fit",
         [](std::string f) { put_u32(f, count_1_of_ab, 0x40000000); fix_checksum(f); return f; }},
        {"module 2 of 2 does not fit",
         [](std::string f) { put_u32(f, ac, 0xFFFFFFF0); fix_checksum(f); return f; }},
        {"module 2 of 2 does not fit",
         [](std::string f) { put_u32(f, ac + 4 + 2 + 12, 1 << 30); fix_checksum(f); return f; }},
        {"42 bytes after the last module",
         [](std::string f) { put_u32(f, 12, 1); fix_checksum(f); return f; }},
        {"module name \"ab\" appears twice",
         [](std::string f) { f[ac + 5] = 'b'; fix_checksum(f); return f; }},
    };
    auto refused = [&](const std::string &damaged, const std::string &reason) {
        put_file(dir / "cov.dat", damaged);
        expect_failure({a}, {"Datafile cov.dat is not a valid datafile: ", reason});
        EXPECT_EQ(file_bytes(dir / "cov.dat"), damaged);
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.reason);
        refused(r.damage(good), r.reason);
    }
    // Cut at every length, with and without the header's length field.
    for (size_t cut = 1; cut < good.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        refused(good.substr(0, cut), cut < 24 ? "truncated header" : "truncated (");
    }
    EXPECT_EQ(files_ending(dir, ""), (std::vector<std::string>{"cov.dat", "cov.dat.lock"}));
}

TEST_F(Hostlib, UnwritableDatafileFailsNamingIt)
{
    put_file(dir / "file", "x");
    fs::create_directory(dir / "folder.dat");
    struct row {
        std::string data_file, message;
    } rows[] = {
        {"missing/x.dat",
         "Could not lock datafile missing/x.dat: cannot open missing/x.dat.lock: No such file or directory"},
        {"file/x.dat",
         "Could not lock datafile file/x.dat: cannot open file/x.dat.lock: Not a directory"},
        {"folder.dat", "Could not read datafile folder.dat: not a regular file"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.data_file);
        int rc = append({{.name = "m.c", .data_file = r.data_file}});
        ASSERT_NE(rc, 0);
        EXPECT_EQ(zor_error_make_message(rc), r.message);
    }
}

// Each datafile's update stands on its own: those written before the failing
// one stay written, and the call stops at the failure.
TEST_F(Hostlib, FailureStopsTheListAfterEarlierDatafiles)
{
    test_module first{.name = "first.c", .data_file = "first.dat"};
    test_module bad{.name = "bad.c", .data_file = "missing/bad.dat"};
    test_module last{.name = "last.c", .data_file = "last.dat"};
    ASSERT_NE(append({first, bad, last}), 0);
    EXPECT_EQ(read_back("first.dat"), std::vector{first.expected()});
    EXPECT_FALSE(fs::exists(dir / "last.dat"));
}

// Runs `body` in a child process and returns what it wrote to the pipe
// whose write end it gets, or "exit status N" when it did not end with 0.
std::string in_child(const std::function<void(int)> &body)
{
    int fds[2];
    if (pipe(fds) != 0)
        return "pipe failed";
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        body(fds[1]);
        _exit(0);
    }
    close(fds[1]);
    std::string out;
    char buf[256];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
        out.append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "exit status " + std::to_string(status);
    return out;
}

// A write that comes short (here: past the file size limit) fails with
// strerror's text, leaves the old datafile and no temporary file behind.
TEST_F(Hostlib, ShortWriteLeavesTheOldDatafile)
{
    ASSERT_EQ(append({{.name = "small.c"}}), 0);
    const std::string old = file_bytes(dir / "cov.dat");
    std::string message = in_child([](int out) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{1000, 1000};
        setrlimit(RLIMIT_FSIZE, &limit);
        int rc = append({{.name = "big.c", .counters_1 = u32s(1000, 1)}});
        const char *text = zor_error_make_message(rc);
        if (write(out, text, strlen(text)) < 0)
            _exit(2);
    });
    EXPECT_EQ(message, "Could not write datafile cov.dat: File too large");
    EXPECT_EQ(file_bytes(dir / "cov.dat"), old);
    EXPECT_EQ(files_ending(dir, ""), (std::vector<std::string>{"cov.dat", "cov.dat.lock"}));
}

// Processes appending to one datafile at once lose no count: each appends
// a shared module and one of its own, again and again.
TEST_F(Hostlib, ConcurrentProcessesLoseNoCount)
{
    constexpr int processes = 8, appends = 50;
    std::vector<pid_t> children;
    for (int p = 0; p < processes; ++p) {
        pid_t pid = fork();
        if (pid == 0) {
            test_module shared{.name = "shared.c", .counters_1 = {1, 3}, .timers_1 = {2}, .timers_2 = {5}};
            test_module own{.name = "own" + std::to_string(p), .counters_1 = {1}};
            for (int i = 0; i < appends; ++i)
                if (append({shared, own}) != 0)
                    _exit(1);
            _exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    std::vector<datafile_module> got = read_back("cov.dat");
    ASSERT_EQ(got.size(), size_t(processes + 1));
    EXPECT_EQ(got[0].counters_1, (u32s{400, 1200}));
    EXPECT_EQ(got[0].timers_1, u32s{800});
    EXPECT_EQ(got[0].timers_2, u32s{2000});
    for (int i = 1; i <= processes; ++i)
        EXPECT_EQ(got[i].counters_1, u32s{appends}) << got[i].name;
}

// A process killed at any moment leaves a whole datafile: the old one or
// the new one, its two modules counted the same number of times.
TEST_F(Hostlib, KillLeavesAWholeDatafile)
{
    unsigned seed = 12345;
    for (int round = 0; round < 20; ++round) {
        pid_t pid = fork();
        if (pid == 0) {
            for (;;)
                append({{.name = "a.c", .counters_1 = {1}}, {.name = "b.c", .counters_1 = {3}}});
        }
        usleep(200 + rand_r(&seed) % 3000);
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        datafile_contents c = read_datafile((dir / "cov.dat").string());
        if (c.status == datafile_status::not_found)
            continue;
        ASSERT_EQ(c.status, datafile_status::ok) << "round " << round << ": " << c.error;
        ASSERT_EQ(c.modules.size(), 2u);
        EXPECT_EQ(c.modules[1].counters_1[0], 3 * c.modules[0].counters_1[0]);
    }
}

}  // namespace
