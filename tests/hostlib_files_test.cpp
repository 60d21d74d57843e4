// Datafile library at the file system's edges, in-process on real files:
// descriptors on every failing path, symbolic links, long names, the lock
// file's mode, special files in the reader.  Every hostile append runs under
// a deadline, so that a hang fails instead of blocking.

#include "datafile.h"
#include "hostlib.h"
#include "library_folder_test.h"
#include "record_view.h"
#include "sanitizer.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using zor_test::put_file;

struct simple_module {
    std::string name;
    uint32_t time_stamp = 1700000000;
    uint32_t word_after_stamp = 0;
    std::vector<uint32_t> counters_1{1, 2}, counters_2, counters_3, counters_4, counters_5, timers_1,
        timers_2;
};

// Appends one module named `name` with counters_1 {1, 2} to `data_file`.
int append_to(const std::string &data_file, const std::string &name = "m.c")
{
    simple_module m;
    m.name = name;
    module_record r = zor_test::record_view(m, data_file);
    return zor_host_append(&r);
}

// counters_1 of the module `name` in the datafile at `path`, or an empty
// vector when the file cannot be read as a datafile.
std::vector<uint32_t> counters_of(const std::string &path, const std::string &name = "m.c")
{
    datafile_contents c = read_datafile(path);
    for (const datafile_module &m : c.modules)
        if (m.name == name)
            return m.counters_1;
    return {};
}

std::vector<uint32_t> times_appended(uint32_t k)
{
    return {k, 2 * k};
}

// The descriptors open in this process.
size_t open_descriptors()
{
    size_t count = 0;
    for (const auto &entry : fs::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++count;
    }
    return count;
}

// Ends the process with SIGALRM when it is still inside the scope after
// `seconds`: a call that blocks fails the test instead of hanging it.
struct deadline {
    explicit deadline(unsigned seconds) { ::alarm(seconds); }
    ~deadline() { ::alarm(0); }
};

std::string make_socket(const std::string &path)
{
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return "path too long for a socket";
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    std::string why = ok ? "" : std::strerror(errno);
    if (fd >= 0)
        ::close(fd);
    return why;
}

// A sparse file of `size` bytes that begins with `head`.
void make_sparse(const std::string &path, const std::string &head, off_t size)
{
    put_file(path, head);
    ASSERT_EQ(::truncate(path.c_str(), size), 0) << std::strerror(errno);
}

// The 24-byte header of a datafile of `length` bytes and no module.
std::string header_of_length(uint64_t length)
{
    std::string head = "ZORDAT\r\n";
    head += std::string("\x01\0\0\0\0\0\0\0", 8);
    for (int i = 0; i < 8; ++i)
        head += static_cast<char>(length >> (8 * i));
    return head;
}

// Each test runs in a fresh folder of its own (library_folder_test.h).
class HostlibFiles : public zor_test::library_folder_test {};

// Every refused or failed append leaves the process with the descriptors it
// had: a long-running receiver never runs out of them.
TEST_F(HostlibFiles, DescriptorsAreTheSameAfterEveryRefusedOrFailedAppend)
{
    struct row {
        const char *cause;
        const char *data_file;
        std::function<void()> make;
        const char *message;
    } rows[] = {
        {"a FIFO", "cov.dat", [] { ASSERT_EQ(::mkfifo("cov.dat", 0644), 0); },
         "Could not read datafile cov.dat: not a regular file"},
        {"a socket", "cov.dat", [] { ASSERT_EQ(make_socket("cov.dat"), ""); },
         "Could not read datafile cov.dat: not a regular file"},
        {"a folder", "cov.dat", [] { fs::create_directory("cov.dat"); },
         "Could not read datafile cov.dat: not a regular file"},
        {"no datafile", "cov.dat", [] { put_file("cov.dat", "some text\n"); },
         "Datafile cov.dat is not a valid datafile: not a datafile (bad magic)"},
        {"a header longer than the file", "cov.dat", [] { put_file("cov.dat", header_of_length(100)); },
         "Datafile cov.dat is not a valid datafile: truncated (24 of 100 bytes)"},
        {"a sparse GiB of zeros", "cov.dat", [] { make_sparse("cov.dat", "", off_t{1} << 30); },
         "Datafile cov.dat is not a valid datafile: not a datafile (bad magic)"},
        {"a bad checksum", "cov.dat",
         [] {
             std::string bytes = header_of_length(28) + "CRC!";
             put_file("cov.dat", bytes);
         },
         "Datafile cov.dat is not a valid datafile: checksum mismatch"},
        {"a FIFO as the lock file", "cov.dat", [] { ASSERT_EQ(::mkfifo("cov.dat.lock", 0644), 0); },
         "Could not lock datafile cov.dat: cov.dat.lock is not a regular file"},
        {"a link as the lock file", "cov.dat", [] { fs::create_symlink("elsewhere", "cov.dat.lock"); },
         "Could not lock datafile cov.dat: cannot open cov.dat.lock: Too many levels of symbolic links"},
        {"a link to itself", "cov.dat", [] { fs::create_symlink("cov.dat", "cov.dat"); },
         "Could not read datafile cov.dat: Too many levels of symbolic links"},
        {"a missing folder", "missing/cov.dat", [] {},
         "Could not lock datafile missing/cov.dat: cannot open missing/cov.dat.lock: No such file or "
         "directory"},
        {"a regular file as the folder", "file/cov.dat", [] { put_file("file", "x"); },
         "Could not lock datafile file/cov.dat: cannot open file/cov.dat.lock: Not a directory"},
        {"a name too long", nullptr, [] {}, "File name too long"},
    };
    const std::string too_long(256, 'n');
    for (const row &r : rows) {
        SCOPED_TRACE(r.cause);
        fs::current_path(old_cwd);
        fs::remove_all(dir);
        fs::create_directory(dir);
        fs::current_path(dir);
        r.make();
        const size_t before = open_descriptors();
        int rc;
        {
            deadline limit(20);
            rc = append_to(r.data_file != nullptr ? r.data_file : too_long);
        }
        ASSERT_NE(rc, 0);
        EXPECT_NE(std::string(zor_error_make_message(rc)).find(r.message), std::string::npos)
            << zor_error_make_message(rc);
        EXPECT_EQ(open_descriptors(), before);
    }
}

// When the old datafile cannot be held in memory the append fails with "Out
// of memory", and the file's descriptor is closed all the same.
TEST_F(HostlibFiles, DescriptorIsClosedWhenTheOldDatafileDoesNotFitInMemory)
{
    if (zor_test::under_address_sanitizer)
        GTEST_SKIP() << "an address-space limit cannot be combined with AddressSanitizer";
    // A header that matches the size: the library reads on, and needs 8 GiB.
    const off_t size = off_t{8} << 30;
    make_sparse("cov.dat", header_of_length(static_cast<uint64_t>(size)), size);
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(out[0]);
        struct rlimit limit = {rlim_t{1} << 30, rlim_t{1} << 30};
        ::setrlimit(RLIMIT_AS, &limit);
        const size_t before = open_descriptors();
        int rc = append_to("cov.dat");
        const size_t after = open_descriptors();
        std::string report = std::string(zor_error_make_message(rc)) + " / descriptors " +
                             std::to_string(before) + " -> " + std::to_string(after);
        (void)!::write(out[1], report.data(), report.size());
        ::_exit(0);
    }
    ::close(out[1]);
    std::string report;
    char buffer[256];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        report.append(buffer, static_cast<size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const size_t slash = report.find(" / descriptors ");
    ASSERT_NE(slash, std::string::npos) << report;
    EXPECT_EQ(report.substr(0, slash), "Out of memory while updating datafile cov.dat");
    const std::string counts = report.substr(slash + 15);
    const size_t arrow = counts.find(" -> ");
    EXPECT_EQ(counts.substr(0, arrow), counts.substr(arrow + 4)) << report;
}

// A datafile reached through symbolic links is updated where the links end:
// the links stay links, and the lock lies beside the file they end at.
TEST_F(HostlibFiles, LinkedDatafileIsUpdatedWhereTheLinksEnd)
{
    struct row {
        const char *shape;
        std::vector<std::pair<std::string, std::string>> links;  // link, what it holds
        std::string file;                                         // where the links end
    } rows[] = {
        {"one relative link", {{"cov.dat", "real.dat"}}, "real.dat"},
        {"a link into a subfolder", {{"cov.dat", "sub/real.dat"}}, "sub/real.dat"},
        {"a chain, relative to each link's folder",
         {{"cov.dat", "sub/one.dat"}, {"sub/one.dat", "two.dat"}, {"sub/two.dat", "../real.dat"}},
         "real.dat"},
        {"an absolute link", {{"cov.dat", "@/sub/real.dat"}}, "sub/real.dat"},
    };
    for (const row &r : rows) {
        for (bool dangling : {true, false}) {
            SCOPED_TRACE(std::string(r.shape) + (dangling ? ", dangling" : ", to a datafile"));
            fs::current_path(old_cwd);
            fs::remove_all(dir);
            fs::create_directories(dir / "sub");
            fs::current_path(dir);
            for (const auto &[link, target] : r.links) {
                const bool absolute = target.starts_with("@");
                fs::create_symlink(absolute ? dir.string() + target.substr(1) : target, link);
            }
            if (!dangling) {
                ASSERT_EQ(append_to(r.file), 0);
            }
            const int rc = append_to("cov.dat");
            ASSERT_EQ(rc, 0) << zor_error_make_message(rc);
            for (const auto &link : r.links)
                EXPECT_TRUE(fs::is_symlink(link.first)) << link.first << " is no link any more";
            EXPECT_EQ(counters_of(r.file), times_appended(dangling ? 1 : 2));
            EXPECT_TRUE(fs::is_regular_file(r.file + ".lock"));
            EXPECT_FALSE(fs::exists(fs::symlink_status("cov.dat.lock"))) << "a lock beside the link";
        }
    }
}

// Names from the data may be absolute or go through "..", also where a link
// is on the way.
TEST_F(HostlibFiles, AbsoluteNamesAndNamesThroughParentFoldersWork)
{
    fs::create_directories(dir / "sub/deeper");
    fs::create_symlink("../up.dat", dir / "sub/link.dat");
    const std::string absolute = (dir / "sub/deeper/../abs.dat").string();
    for (const std::string &name : {std::string("sub/deeper/../../up.dat"), std::string("sub/link.dat"),
                                    absolute, (dir / "sub/link.dat").string()}) {
        SCOPED_TRACE(name);
        const int rc = append_to(name);
        ASSERT_EQ(rc, 0) << zor_error_make_message(rc);
    }
    EXPECT_EQ(counters_of("up.dat"), times_appended(3));
    EXPECT_EQ(counters_of("sub/abs.dat"), times_appended(1));
    EXPECT_TRUE(fs::is_symlink(dir / "sub/link.dat"));
}

// Processes that append through a link and through the file it points to
// take one lock, so that no count is lost.
TEST_F(HostlibFiles, WritersThroughALinkAndThroughItsFileShareOneLock)
{
    fs::create_symlink("real.dat", "link.dat");
    constexpr int processes = 6, appends = 40;
    std::vector<pid_t> children;
    for (int p = 0; p < processes; ++p) {
        pid_t pid = ::fork();
        if (pid == 0) {
            for (int i = 0; i < appends; ++i)
                if (append_to(p % 2 == 0 ? "link.dat" : "real.dat") != 0)
                    ::_exit(1);
            ::_exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    EXPECT_TRUE(fs::is_symlink("link.dat"));
    EXPECT_EQ(counters_of("real.dat"), times_appended(processes * appends));
}

// A writer that waits for the lock of the file a link points to, while the
// link is turned to another file, updates the file the link points to once
// it holds the lock, under that file's lock.
TEST_F(HostlibFiles, WriterWaitingForTheLockFollowsALinkThatChanged)
{
    fs::create_symlink("first.dat", "cov.dat");
    ASSERT_EQ(append_to("first.dat"), 0);
    const int held = ::open("first.dat.lock", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(held);  // the lock stays with the parent's descriptor alone
        ::alarm(20);
        ::_exit(append_to("cov.dat") == 0 ? 0 : 1);
    }
    // Whether the writer is already waiting or has not begun yet, the link
    // it finds once it holds a lock is the new one.
    ::usleep(100 * 1000);
    fs::create_symlink("second.dat", "cov.new");
    fs::rename("cov.new", "cov.dat");
    ::close(held);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(counters_of("first.dat"), times_appended(1));
    EXPECT_EQ(counters_of("second.dat"), times_appended(1));
    EXPECT_TRUE(fs::is_symlink("cov.dat"));
}

// Every name that is a valid file name works, also when the lock's or a
// temporary file's suffix would make it too long: the long names get lock
// files of their own, each within the limit.
TEST_F(HostlibFiles, NamesUpToTheLimitWork)
{
    for (size_t length : {246, 250, 251, 252, 255}) {
        SCOPED_TRACE(std::to_string(length) + " characters");
        for (char last : {'a', 'b'}) {
            std::string name = std::string(length - 5, 'n') + last + ".dat";
            ASSERT_EQ(append_to(name), 0) << zor_error_make_message(append_to(name));
            ASSERT_EQ(append_to(name), 0);
            EXPECT_EQ(counters_of(name), times_appended(2));
        }
    }
    size_t datafiles = 0, locks = 0;
    for (const auto &entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        EXPECT_LE(name.size(), 255u);
        if (name.ends_with(".dat"))
            ++datafiles;
        else if (name.ends_with(".lock"))
            ++locks;
        else
            ADD_FAILURE() << "unexpected file " << name;
    }
    EXPECT_EQ(datafiles, 10u);
    EXPECT_EQ(locks, 10u) << "each datafile has a lock of its own";
}

// The lock file is made readable by everyone whatever the umask, and is
// opened read-only: whoever may update the datafile can take it.
TEST_F(HostlibFiles, LockFileIsReadOnlyAndReadableByAll)
{
    const mode_t old_mask = ::umask(077);
    const int rc = append_to("cov.dat");
    ::umask(old_mask);
    ASSERT_EQ(rc, 0) << zor_error_make_message(rc);
    EXPECT_EQ(fs::status("cov.dat.lock").permissions(), fs::perms(0444));
    EXPECT_EQ(fs::status("cov.dat").permissions(), fs::perms(0600)) << "the umask governs the datafile";
    // A second append takes the existing, read-only lock file.
    ASSERT_EQ(append_to("cov.dat"), 0);
    EXPECT_EQ(counters_of("cov.dat"), times_appended(2));
}

// The reader of zordatafile refuses special files without blocking.
TEST_F(HostlibFiles, ReaderRefusesSpecialFilesAtOnce)
{
    ASSERT_EQ(::mkfifo("fifo.dat", 0644), 0);
    ASSERT_EQ(make_socket("socket.dat"), "");
    fs::create_directory("folder.dat");
    for (const char *name : {"fifo.dat", "socket.dat", "folder.dat"}) {
        SCOPED_TRACE(name);
        deadline limit(20);
        datafile_contents c = read_datafile(name);
        EXPECT_EQ(c.status, datafile_status::io_error);
        EXPECT_EQ(c.error, "not a regular file");
    }
    make_sparse("sparse.dat", "", off_t{16} << 30);
    datafile_contents c = read_datafile("sparse.dat");
    EXPECT_EQ(c.status, datafile_status::invalid);
    EXPECT_EQ(c.error, "not a datafile (bad magic)");
}

}  // namespace
