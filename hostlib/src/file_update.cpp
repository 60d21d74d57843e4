// file_update.cpp - atomic, locked read-modify-write of one datafile.
#include "file_update.h"

#include <cerrno>
#include <cctype>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "datafile_format.h"

namespace {

// Closes the descriptor it owns when it goes out of scope.
struct unique_fd {
    int fd = -1;
    unique_fd() = default;
    unique_fd(const unique_fd &) = delete;
    unique_fd &operator=(const unique_fd &) = delete;
    ~unique_fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

int open_retrying(const char *path, int flags, mode_t mode = 0)
{
    int fd;
    do
        fd = ::open(path, flags, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

std::string folder_of(const std::string &path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A failure with "<what> <path>: <strerror(err)>", e.g. "Could not write
// datafile /tmp/x/y.dat: No space left on device".
result system_failure(zor_error_code code, const char *what, const std::string &path, int err)
{
    return result::failure(code, std::string(what) + " " + path + ": " + std::strerror(err));
}

// A failure to read or check the datafile at `path`, its message put after
// the words that name the datafile.
result naming_datafile(result r, const std::string &path)
{
    switch (r.code()) {
    case zor_err_read:
        return std::move(r).in_context("Could not read datafile " + path + ": ");
    case zor_err_invalid_datafile:
        return std::move(r).in_context("Datafile " + path + " is not a valid datafile: ");
    default:
        return r;
    }
}

result lock_datafile(const std::string &path, unique_fd &lock)
{
    std::string lock_path = path + ".lock";
    lock.fd = open_retrying(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (lock.fd < 0) {
        const char *why = std::strerror(errno);
        return result::failure(zor_err_lock, "Could not lock datafile " + path + ": cannot open " +
                                                 lock_path + ": " + why);
    }
    int rc;
    do
        rc = ::flock(lock.fd, LOCK_EX);
    while (rc != 0 && errno == EINTR);
    if (rc != 0)
        return system_failure(zor_err_lock, "Could not lock datafile", path, errno);
    return result();
}

// True for "<digits>.<digits>", the tail of a temporary file's name.
bool is_temp_suffix(const char *tail)
{
    const char *p = tail;
    while (std::isdigit(static_cast<unsigned char>(*p)))
        ++p;
    if (p == tail || *p != '.')
        return false;
    const char *q = ++p;
    while (std::isdigit(static_cast<unsigned char>(*q)))
        ++q;
    return q != p && *q == '\0';
}

// Temporary files are only written while the lock is held, so one that
// exists when the lock is taken was left by a process that died during its
// update: remove it, or every such death would leave a datafile-sized file.
void remove_stale_temp_files(const std::string &path)
{
    const std::string folder = folder_of(path);
    const size_t slash = path.rfind('/');
    const std::string prefix = (slash == std::string::npos ? path : path.substr(slash + 1)) + ".tmp.";
    DIR *dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    while (const dirent *entry = ::readdir(dir)) {
        if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0 &&
            is_temp_suffix(entry->d_name + prefix.size()))
            ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
}

// Writes all of `bytes`; a write that makes no progress counts as a full disk.
int write_all(int fd, const byte_buffer &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return ENOSPC;
        done += static_cast<size_t>(n);
    }
    return 0;
}

// Step 4 of the header: temporary file, fsync, rename, fsync of the folder.
result replace_datafile(const std::string &path, const byte_buffer &bytes)
{
    struct stat old;
    bool had_old = ::stat(path.c_str(), &old) == 0;
    static unsigned serial = 0;
    std::string temp_path;
    unique_fd temp;
    for (int tries = 0; temp.fd < 0; ++tries) {
        temp_path = path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(serial++);
        temp.fd = open_retrying(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // A name left by a killed process that had the same pid: try the next.
        if (temp.fd < 0 && (errno != EEXIST || tries == 100))
            return system_failure(zor_err_write, "Could not write datafile", path, errno);
    }
    int err = 0;
    if (had_old && ::fchmod(temp.fd, old.st_mode & 07777) != 0)
        err = errno;
    if (err == 0)
        err = write_all(temp.fd, bytes);
    if (err == 0 && ::fsync(temp.fd) != 0)
        err = errno;
    if (err == 0) {
        int fd = temp.fd;
        temp.fd = -1;
        if (::close(fd) != 0)
            err = errno;
    }
    if (err == 0 && ::rename(temp_path.c_str(), path.c_str()) != 0)
        err = errno;
    if (err != 0) {
        ::unlink(temp_path.c_str());
        return system_failure(zor_err_write, "Could not write datafile", path, err);
    }

    // Make the rename itself durable.  Some file systems cannot fsync a
    // folder (EINVAL); there the rename is as durable as they make it.
    std::string folder = folder_of(path);
    unique_fd dir;
    dir.fd = open_retrying(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir.fd < 0 || (::fsync(dir.fd) != 0 && errno != EINVAL)) {
        const char *why = std::strerror(errno);
        return result::failure(zor_err_write,
                               "Could not sync the folder of datafile " + path + ": " + why);
    }
    return result();
}

}  // namespace

result update_datafile(const std::string &path, update_buffers &buffers,
                       const datafile_rewrite &rewrite)
{
    unique_fd lock;
    if (result locked = lock_datafile(path, lock); !locked.ok())
        return locked;
    remove_stale_temp_files(path);
    bool exists = false;
    if (result read = read_file(path, buffers.bytes, exists); !read.ok())
        return naming_datafile(std::move(read), path);
    if (result merged = rewrite(exists, buffers.bytes, buffers.spare); !merged.ok())
        return naming_datafile(std::move(merged), path);
    return replace_datafile(path, buffers.bytes);
}
