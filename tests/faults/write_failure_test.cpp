// Appends that cannot be written: a file-size limit, a full disk, a
// read-only folder, a folder the receiver may not write, a folder path that
// is a regular file.  Each ends the run with the library's fatal error,
// naming the datafile, and leaves the datafile byte for byte as it was.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "fault_support.h"

namespace zor_fault {
namespace {

const std::string fatal_prefix = "\n*** zor2dat fatal error: ";

// Nine modules of about 4.6 KB each: a datafile of some 41 KB, of which a
// 64 KB disk cannot hold a second copy.
std::vector<zor_test::module_values> big_sequence()
{
    std::vector<zor_test::module_values> modules;
    for (uint32_t i = 0; i < 9; ++i)
        modules.push_back(counted_module("part_" + std::to_string(i) + ".c", "x.dat", 512, i));
    return modules;
}

// Mounts made from here on stay in this process and its children.  Needs
// the right to mount; empty when it worked, otherwise why not.
std::string private_mounts()
{
    static const std::string why = [] {
        if (::unshare(CLONE_NEWNS) != 0)
            return std::string("cannot make a mount namespace: ") + std::strerror(errno);
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return std::string("cannot make the mounts private: ") + std::strerror(errno);
        return std::string();
    }();
    return why;
}

// Unmounts what was mounted on a folder when the test ends.
struct mount_guard {
    std::string target;
    ~mount_guard()
    {
        if (!target.empty())
            ::umount2(target.c_str(), MNT_DETACH);
    }
};

std::string mount_error(const char *what)
{
    return std::string("cannot mount ") + what + ": " + std::strerror(errno);
}

enum class fault { file_size_limit, full_disk, read_only_mount, no_write_permission, folder_is_file };

struct failure_case {
    const char *name;
    fault kind;
    const char *reason;  // the system's word for it in the message
};

const failure_case failure_cases[] = {
    {"FileSizeLimit", fault::file_size_limit, "File too large"},
    {"FullDisk", fault::full_disk, "No space left on device"},
    {"ReadOnlyMount", fault::read_only_mount, "Read-only file system"},
    {"FolderNotWritable", fault::no_write_permission, "Permission denied"},
    {"FolderIsRegularFile", fault::folder_is_file, "Not a directory"},
};

void PrintTo(const failure_case &c, std::ostream *out)
{
    *out << c.name;
}

class WriteFailure : public testing::TestWithParam<failure_case> {};

TEST_P(WriteFailure, FatalErrorNamesDatafileAndLeavesItUnchanged)
{
    const failure_case &c = GetParam();
    temp_folder root;
    ASSERT_FALSE(root.path().empty());
    const std::string folder = root.path() + "/data";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const std::string input = root.path() + "/input.txt";
    const auto modules = big_sequence();
    write_bytes(input, zor_test::frame_sequences({zor_test::encode_sequence(modules)}));
    std::string datafile = folder + "/x.dat";

    mount_guard mounted;
    if (c.kind == fault::full_disk || c.kind == fault::read_only_mount) {
        if (std::string why = private_mounts(); !why.empty())
            GTEST_SKIP() << why;
    }
    if (c.kind == fault::full_disk) {
        if (::mount("zor-faults", folder.c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0)
            GTEST_SKIP() << mount_error("a small tmpfs");
        mounted.target = folder;
    }

    launch how;
    how.stdin_file = input;
    how.work_dir = root.path();
    if (c.kind == fault::folder_is_file) {
        // No datafile can exist below a regular file: what must stay as it
        // was is the file itself.
        datafile = root.path() + "/file/x.dat";
        write_bytes(root.path() + "/file", "not a folder\n");
    } else {
        how.args = {"-s", "-o", datafile};
        const outcome first = run(how);
        ASSERT_EQ(first.describe(), "exit code 0") << first.err;
    }
    const std::string watched = c.kind == fault::folder_is_file ? root.path() + "/file" : datafile;
    const std::optional<std::string> before = read_bytes(watched);
    ASSERT_TRUE(before.has_value());

    switch (c.kind) {
    case fault::file_size_limit:
        how.file_size_limit = before->size() - 1;
        break;
    case fault::full_disk:
    case fault::folder_is_file:
        break;
    case fault::read_only_mount:
        if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0)
            GTEST_SKIP() << mount_error("a bind of the folder");
        mounted.target = folder;
        if (::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
            GTEST_SKIP() << mount_error("the folder read-only");
        break;
    case fault::no_write_permission:
        // The lock file stays writable, so the update gets as far as its
        // temporary file.  Root ignores permission bits: run as nobody then.
        ASSERT_EQ(::chmod((datafile + ".lock").c_str(), 0666), 0);
        ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
        ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
        if (::geteuid() == 0)
            how.user = 65534;
        break;
    }

    how.args = {"-o", datafile};
    const outcome end = run(how);
    if (c.kind == fault::no_write_permission)
        ::chmod(folder.c_str(), 0755);
    if (end.exited && end.exit_code == launch_failed)
        GTEST_SKIP() << "the receiver could not be started this way: " << end.err;

    EXPECT_EQ(end.describe(), "exit code 1");
    ASSERT_EQ(end.err.compare(0, fatal_prefix.size(), fatal_prefix), 0) << end.err;
    const std::string message = end.err.substr(fatal_prefix.size());
    EXPECT_TRUE(message.ends_with("\n") && std::count(message.begin(), message.end(), '\n') == 1)
        << "one line expected: " << message;
    EXPECT_NE(message.find(datafile), std::string::npos) << "the datafile is not named: " << message;
    EXPECT_NE(message.find(c.reason), std::string::npos) << "no \"" << c.reason << "\": " << message;
    EXPECT_TRUE(end.out.ends_with("Data received, 9 module(s)\nAppending modules\n")) << end.out;

    EXPECT_EQ(byte_difference(before, read_bytes(watched)), "") << "the datafile changed";
    if (c.kind != fault::folder_is_file) {
        EXPECT_EQ(temp_files_in(folder), std::vector<std::string>{});
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, WriteFailure, testing::ValuesIn(failure_cases),
                         [](const testing::TestParamInfo<failure_case> &row) { return row.param.name; });

// Three sequences, of which the second no longer fits: the first stays
// appended exactly as a run of it alone leaves it, and the third is never read.
TEST(WriteFailureTest, SequencesBeforeTheFailedAppendStay)
{
    temp_folder root;
    ASSERT_FALSE(root.path().empty());
    std::vector<zor_test::module_values> grown = big_sequence();
    const std::vector<zor_test::module_values> small(grown.begin(), grown.begin() + 3);
    const std::string first = zor_test::encode_sequence(small);
    const std::string input = root.path() + "/input.txt";
    const std::string reference_input = root.path() + "/reference.txt";
    write_bytes(input, zor_test::frame_sequences({first, zor_test::encode_sequence(grown), first}));
    write_bytes(reference_input, zor_test::frame_sequences({first}));

    launch how;
    how.work_dir = root.path();
    how.stdin_file = reference_input;
    how.args = {"-s", "-o", root.path() + "/reference.dat"};
    const outcome reference = run(how);
    ASSERT_EQ(reference.describe(), "exit code 0") << reference.err;
    const std::optional<std::string> after_first = read_bytes(root.path() + "/reference.dat");
    ASSERT_TRUE(after_first.has_value());

    const std::string datafile = root.path() + "/limited.dat";
    how.stdin_file = input;
    how.args = {"-o", datafile};
    how.file_size_limit = after_first->size();
    const outcome end = run(how);
    EXPECT_EQ(end.describe(), "exit code 1");
    EXPECT_TRUE(end.err.starts_with(fatal_prefix)) << end.err;
    EXPECT_NE(end.err.find(datafile), std::string::npos) << end.err;
    EXPECT_NE(end.out.find("Done.\n\n\nWaiting for data #2\n"), std::string::npos) << end.out;
    EXPECT_TRUE(end.out.ends_with("Appending modules\n")) << end.out;
    EXPECT_EQ(end.out.find("#3"), std::string::npos) << end.out;
    EXPECT_EQ(byte_difference(after_first, read_bytes(datafile)), "");
}

}  // namespace
}  // namespace zor_fault
