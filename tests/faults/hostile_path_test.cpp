// The receiver at the file system's edges, run as a user runs it: special
// and huge files at the datafile path, a reader of standard output that goes
// away, a folder that cannot be synced, files named like the library's
// temporary files, a second user sharing a datafile.  Every run has a
// deadline, so that a hang fails instead of blocking.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "failure_injection.h"
#include "fault_support.h"

namespace fs = std::filesystem;

namespace zor_fault {
namespace {

const std::string fatal_prefix = "\n*** zor2dat fatal error: ";
constexpr bool sanitized = ZOR_FAULT_SANITIZED;

std::vector<zor_test::module_values> small_sequence(const std::string &data_file)
{
    return {counted_module("one.c", data_file, 16, 1), counted_module("two.c", data_file, 8, 2)};
}

// What identifies a file without reading it: type, inode, size, time of the
// last change.  Empty when nothing is at the path.
std::string identity(const std::string &path)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return "";
    return std::to_string(st.st_mode) + " " + std::to_string(st.st_ino) + " " +
           std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec);
}

// Runs the receiver through `sh -c`, as a shell user would, with `script`
// before it: "$0" is the receiver, "$@" its arguments.
launch through_shell(const std::string &script, const std::vector<std::string> &args)
{
    launch how;
    how.program = "/bin/sh";
    how.args = {"-c", script, ZOR_FAULT_RECEIVER};
    how.args.insert(how.args.end(), args.begin(), args.end());
    return how;
}

// ---------------------------------------------------------------------------
// Special and huge files at the datafile path: refused at once, named, left
// as they are, with memory for a header only.

enum class hostile { fifo, socket, folder, device, sparse_zeros, sparse_header, lock_fifo, link_loop };

struct hostile_case {
    const char *name;
    hostile kind;
    const char *message;  // after "<path>" is put for every "%s"
};

const hostile_case hostile_cases[] = {
    {"Fifo", hostile::fifo, "Could not read datafile %s: not a regular file"},
    {"Socket", hostile::socket, "Could not read datafile %s: not a regular file"},
    {"Folder", hostile::folder, "Could not read datafile %s: not a regular file"},
    {"CharacterDevice", hostile::device, "Could not read datafile %s: not a regular file"},
    {"SparseSixteenGiB", hostile::sparse_zeros,
     "Datafile %s is not a valid datafile: not a datafile (bad magic)"},
    {"SparseThreeGiBBehindAHeader", hostile::sparse_header,
     "Datafile %s is not a valid datafile: 3221225444 trailing bytes after the end"},
    {"LockIsAFifo", hostile::lock_fifo, "Could not lock datafile %s: %s.lock is not a regular file"},
    {"LinkToItself", hostile::link_loop,
     "Could not read datafile %s: Too many levels of symbolic links"},
};

void PrintTo(const hostile_case &c, std::ostream *out)
{
    *out << c.name;
}

std::string with_path(const char *pattern, const std::string &path)
{
    std::string text = pattern;
    for (size_t at; (at = text.find("%s")) != std::string::npos;)
        text.replace(at, 2, path);
    return text;
}

// "<call>: <strerror(errno)>".
std::string failed(const char *call)
{
    return std::string(call) + ": " + std::strerror(errno);
}

// Makes the hostile thing at `path`; empty when it worked, otherwise why not.
std::string make_hostile(hostile kind, const std::string &path)
{
    auto sparse = [&](off_t size, const std::string &head) {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0)
            return std::string("open: ") + std::strerror(errno);
        bool ok = ::write(fd, head.data(), head.size()) == static_cast<ssize_t>(head.size()) &&
                  ::ftruncate(fd, size) == 0;
        int err = errno;
        ::close(fd);
        errno = err;
        return ok ? std::string() : failed(("a sparse file of " + std::to_string(size) + " bytes").c_str());
    };
    switch (kind) {
    case hostile::fifo:
        return ::mkfifo(path.c_str(), 0644) == 0 ? "" : failed("mkfifo");
    case hostile::socket: {
        struct sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        if (path.size() >= sizeof address.sun_path)
            return "the path is too long for a socket";
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
        int err = errno;
        if (fd >= 0)
            ::close(fd);
        return ok ? "" : std::string("socket: ") + std::strerror(err);
    }
    case hostile::folder:
        return ::mkdir(path.c_str(), 0755) == 0 ? "" : failed("mkdir");
    case hostile::device:  // the null device's numbers
        return ::mknod(path.c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0 ? "" : failed("mknod");
    case hostile::sparse_zeros:
        return sparse(off_t{16} << 30, "");
    case hostile::sparse_header: {
        // A sound header for an empty datafile of 28 bytes, in a file of 3 GiB.
        std::string head = "ZORDAT\r\n";
        head += std::string("\x01\0\0\0" "\0\0\0\0" "\x1c\0\0\0\0\0\0\0", 16);
        return sparse(off_t{3} << 30, head);
    }
    case hostile::lock_fifo:
        return ::mkfifo((path + ".lock").c_str(), 0644) == 0 ? "" : failed("mkfifo");
    case hostile::link_loop:
        return ::symlink("x.dat", path.c_str()) == 0 ? "" : failed("symlink");
    }
    return "unknown case";
}

class HostilePath : public testing::TestWithParam<hostile_case> {};

TEST_P(HostilePath, RefusedAtOnceNamedAndLeftAsItIs)
{
    const hostile_case &c = GetParam();
    temp_folder root;
    ASSERT_FALSE(root.path().empty());
    const std::string datafile = root.path() + "/x.dat";
    const std::string input = root.path() + "/input.txt";
    write_bytes(input, zor_test::frame_sequences({zor_test::encode_sequence(small_sequence("x.dat"))}));
    if (std::string why = make_hostile(c.kind, datafile); !why.empty())
        GTEST_SKIP() << "cannot make the case: " << why;
    const std::string watched = c.kind == hostile::lock_fifo ? datafile + ".lock" : datafile;
    const std::string before = identity(watched);

    // A header is all the receiver may read of any of these: with an
    // address space of 256 MiB a whole read would end in "Out of memory".
    // The sanitizers need more address space than that; there, an
    // allocation beyond 64 MiB is a report and a failure of its own.
    const std::string limit = sanitized ? "" : "ulimit -v 262144 && ";
    launch how = through_shell(limit + "exec \"$0\" \"$@\"", {"-b", "-o", datafile});
    how.stdin_file = input;
    how.work_dir = root.path();
    if (sanitized)
        how.env.push_back("ASAN_OPTIONS=max_allocation_size_mb=64:exitcode=99");
    const outcome end = run(how, 20s);

    EXPECT_EQ(end.describe(), "exit code 1") << end.err;
    EXPECT_EQ(end.err, fatal_prefix + with_path(c.message, datafile) + "\n");
    EXPECT_TRUE(end.out.ends_with("Data received, 2 module(s)\nAppending modules\n")) << end.out;
    EXPECT_EQ(identity(watched), before) << "the file at the path changed";
    if (c.kind == hostile::lock_fifo) {
        EXPECT_EQ(identity(datafile), "") << "a datafile was written without its lock";
    }
    EXPECT_EQ(temp_files_in(root.path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Faults, HostilePath, testing::ValuesIn(hostile_cases),
                         [](const auto &row) { return std::string(row.param.name); });

// ---------------------------------------------------------------------------
// Standard output piped into a reader that closes early (`zor2dat | head`):
// every sequence is still stored, and the exit code is the usual one.

struct framing_case {
    const char *name;
    zor_test::frame_options options;
};

void PrintTo(const framing_case &c, std::ostream *out)
{
    *out << c.name;
}

class ClosedOutput : public testing::TestWithParam<framing_case> {};

bool wait_for_file(const std::string &path, std::chrono::steady_clock::time_point deadline)
{
    while (std::chrono::steady_clock::now() < deadline) {
        if (::access(path.c_str(), F_OK) == 0)
            return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

TEST_P(ClosedOutput, EverySequenceIsStoredAfterTheReaderWent)
{
    temp_folder root;
    ASSERT_FALSE(root.path().empty());
    const auto modules = small_sequence("piped.dat");
    const std::string sequence = zor_test::encode_sequence(modules);
    const std::string log =
        zor_test::frame_sequences({sequence, sequence, sequence}, GetParam().options);

    // The reader takes the first bytes of the banner and goes; "closed"
    // tells the test that no reader is left, and only then does the log
    // flow, so that every progress line of its sequences meets a closed pipe.
    launch how = through_shell(
        "{ \"$0\" \"$@\"; echo $? > status; } | { head -c 1 > /dev/null; exec <&-; : > closed; }",
        {"-o", "piped.dat"});
    how.work_dir = root.path();
    how.stdin_pipe = true;
    child receiver(how);
    ASSERT_EQ(receiver.start_failure(), "");
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    ASSERT_TRUE(wait_for_file(root.path() + "/closed", deadline)) << "the reader did not go";
    ASSERT_TRUE(receiver.write_input(log, deadline));
    receiver.close_input();
    const outcome end = receiver.wait(20s);
    EXPECT_EQ(end.describe(), "exit code 0") << end.err;
    ASSERT_TRUE(wait_for_file(root.path() + "/status", deadline));

    EXPECT_EQ(read_bytes(root.path() + "/status"), "0\n") << "the receiver's own exit status";
    EXPECT_EQ(end.err, "") << "standard error";
    const datafile_contents stored = read_datafile(root.path() + "/piped.dat");
    ASSERT_EQ(stored.status, datafile_status::ok) << stored.error;
    std::string why;
    EXPECT_EQ(multiple_of(stored.modules, modules, why), 3u) << why;
}

zor_test::frame_options line_prefix_lines()
{
    zor_test::frame_options options;
    options.mode = zor_test::framing::line_prefix;
    options.line_length = 40;
    options.noise_between_lines = "other output";
    return options;
}

INSTANTIATE_TEST_SUITE_P(Faults, ClosedOutput,
                         testing::Values(framing_case{"Raw", {}},
                                         framing_case{"LinePrefix", line_prefix_lines()}),
                         [](const auto &row) { return std::string(row.param.name); });

// ---------------------------------------------------------------------------
// Failures made by the preloaded library.

// Once the new datafile has replaced the old, the append has succeeded: a
// folder that cannot be synced afterwards changes nothing in that, so that
// nobody reruns the log and counts its modules twice.
TEST(InjectedFailure, FolderSyncAfterTheRenameIsNoFailureOfTheAppend)
{
    temp_folder root;
    ASSERT_FALSE(root.path().empty());
    const auto modules = small_sequence("synced.dat");
    const std::string input = root.path() + "/input.txt";
    write_bytes(input, zor_test::frame_sequences({zor_test::encode_sequence(modules)}));
    const std::string log = root.path() + "/injected";
    launch how;
    how.args = {"-b", "-o", "synced.dat"};
    how.stdin_file = input;
    how.work_dir = root.path();
    inject_failures(how, "folder-fsync", log);
    for (uint32_t run_number = 1; run_number <= 2; ++run_number) {
        SCOPED_TRACE("run " + std::to_string(run_number));
        const outcome end = run(how);
        EXPECT_EQ(end.describe(), "exit code 0") << end.err;
        EXPECT_EQ(end.err, "");
        EXPECT_TRUE(end.out.find("Appending modules\nDone.\n") != std::string::npos) << end.out;
        const datafile_contents stored = read_datafile(root.path() + "/synced.dat");
        ASSERT_EQ(stored.status, datafile_status::ok) << stored.error;
        std::string why;
        EXPECT_EQ(multiple_of(stored.modules, modules, why), run_number) << why;
    }
    const std::optional<std::string> injected = read_bytes(log);
    ASSERT_TRUE(injected.has_value()) << "no folder fsync was made to fail: the preload did not take";
    EXPECT_EQ(*injected, "folder-fsync\nfolder-fsync\n");
}

// Where the new datafile is written under its temporary name (no unnamed
// files on the file system), a write that fails removes that file again.
TEST(InjectedFailure, NamedTemporaryFileIsRemovedWhenTheWriteFails)
{
    temp_folder root;
    ASSERT_FALSE(root.path().empty());
    const auto modules = small_sequence("limited.dat");
    const std::string input = root.path() + "/input.txt";
    write_bytes(input, zor_test::frame_sequences({zor_test::encode_sequence(modules)}));
    launch how;
    how.args = {"-s", "-o", "limited.dat"};
    how.stdin_file = input;
    how.work_dir = root.path();
    const outcome first = run(how);
    ASSERT_EQ(first.describe(), "exit code 0") << first.err;
    const std::optional<std::string> before = read_bytes(root.path() + "/limited.dat");
    ASSERT_TRUE(before.has_value());

    const std::string log = root.path() + "/injected";
    inject_failures(how, "no-tmpfile", log);
    how.file_size_limit = before->size() - 1;
    const outcome end = run(how);
    EXPECT_EQ(end.describe(), "exit code 1");
    EXPECT_EQ(end.err, fatal_prefix + "Could not write datafile limited.dat: File too large\n");
    EXPECT_EQ(byte_difference(before, read_bytes(root.path() + "/limited.dat")), "");
    EXPECT_EQ(temp_files_in(root.path()), std::vector<std::string>{});
    EXPECT_EQ(read_bytes(log), "no-tmpfile\n") << "the preload did not take";
}

// ---------------------------------------------------------------------------
// Files named like temporary files of another datafile.

TEST(TemporaryNames, OnlyTheLibrarysOwnLeftoversAreRemoved)
{
    for (const std::string base : {"cov", "cov.dat"}) {
        SCOPED_TRACE("datafile " + base);
        temp_folder root;
        ASSERT_FALSE(root.path().empty());
        const std::string folder = root.path();
        // Datafiles whose names (from the data) are those of temporary
        // files of `base`, in the old form and in the present one.
        const std::vector<std::string> look_alikes = {base + ".tmp.7.1", base + ".zor-tmp.7.1"};
        std::vector<zor_test::module_values> named;
        for (const std::string &name : look_alikes)
            named.push_back(counted_module(name + ".c", name, 8, 3));
        const std::string input = folder + "/input.txt";
        write_bytes(input, zor_test::frame_sequences({zor_test::encode_sequence(named)}));
        launch how;
        how.args = {"-s"};
        how.env.push_back("ZOR_DATA_PATH=" + folder);
        how.stdin_file = input;
        how.work_dir = folder;
        const outcome first = run(how);
        ASSERT_EQ(first.describe(), "exit code 0") << first.err;
        std::vector<std::optional<std::string>> before;
        for (const std::string &name : look_alikes)
            before.push_back(read_bytes(folder + "/" + name));

        // What a process killed between naming its new file and the rename
        // leaves: the update of `base` removes it.  Things of that name
        // that are no regular file stay.
        const std::string left = folder + "/" + base + ".zor-tmp.99999.";
        write_bytes(left + "0", "left by a killed update");
        ASSERT_EQ(::symlink("input.txt", (left + "1").c_str()), 0);
        ASSERT_EQ(::mkdir((left + "2").c_str(), 0755), 0);

        const auto modules = small_sequence(base);
        write_bytes(input, zor_test::frame_sequences({zor_test::encode_sequence(modules)}));
        const outcome second = run(how);
        ASSERT_EQ(second.describe(), "exit code 0") << second.err;

        for (size_t i = 0; i < look_alikes.size(); ++i) {
            EXPECT_EQ(byte_difference(before[i], read_bytes(folder + "/" + look_alikes[i])), "")
                << look_alikes[i];
        }
        EXPECT_FALSE(fs::exists(left + "0"));
        EXPECT_TRUE(fs::is_symlink(left + "1"));
        EXPECT_TRUE(fs::is_directory(left + "2"));
        const datafile_contents stored = read_datafile(folder + "/" + base);
        ASSERT_EQ(stored.status, datafile_status::ok) << stored.error;
        std::string why;
        EXPECT_EQ(multiple_of(stored.modules, modules, why), 1u) << why;
    }
}

// ---------------------------------------------------------------------------
// A second user who may update a datafile can take its lock, whatever the
// umask of the user who made it.

TEST(SharedDatafile, SecondUserTakesTheLockOfTheFirst)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to run the second receiver as another user";
    temp_folder root;
    ASSERT_FALSE(root.path().empty());
    const std::string folder = root.path() + "/shared";
    ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    const auto modules = small_sequence("s.dat");
    const std::string input = root.path() + "/input.txt";
    write_bytes(input, zor_test::frame_sequences({zor_test::encode_sequence(modules)}));
    ASSERT_EQ(::chmod(input.c_str(), 0644), 0);

    launch first = through_shell("umask 077 && exec \"$0\" \"$@\"", {"-s", "-o", folder + "/s.dat"});
    first.stdin_file = input;
    first.work_dir = root.path();
    const outcome made = run(first);
    ASSERT_EQ(made.describe(), "exit code 0") << made.err;
    // The first user shares the datafile itself.
    ASSERT_EQ(::chmod((folder + "/s.dat").c_str(), 0644), 0);

    launch second = first;
    second.program = ZOR_FAULT_RECEIVER;
    second.args = {"-s", "-o", folder + "/s.dat"};
    second.user = 65534;
    const outcome end = run(second);
    if (end.exited && end.exit_code == launch_failed)
        GTEST_SKIP() << "the receiver could not be started as nobody: " << end.err;
    EXPECT_EQ(end.describe(), "exit code 0") << end.err;
    EXPECT_EQ(end.err, "");
    const datafile_contents stored = read_datafile(folder + "/s.dat");
    ASSERT_EQ(stored.status, datafile_status::ok) << stored.error;
    std::string why;
    EXPECT_EQ(multiple_of(stored.modules, modules, why), 2u) << why;
    struct stat lock;
    ASSERT_EQ(::stat((folder + "/s.dat.lock").c_str(), &lock), 0);
    EXPECT_EQ(lock.st_mode & 07777, 0444u);
}

}  // namespace
}  // namespace zor_fault
