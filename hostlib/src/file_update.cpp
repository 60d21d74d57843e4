// file_update.cpp - atomic, locked read-modify-write of one datafile.
#include "file_update.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "datafile_format.h"
#include "errors.h"
#include "file_names.h"
#include "unique_fd.h"

namespace {

// Anyone who may read the folder may take the lock: flock needs no more
// than a read-only descriptor, and the lock file holds nothing.
constexpr mode_t lock_mode = 0444;

// How often the lock is taken again when the link that the datafile path
// is changes to another file while the lock is awaited.
constexpr int lock_tries = 10;

int open_retrying(const char *path, int flags, mode_t mode = 0)
{
    int fd;
    do
        fd = ::open(path, flags, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// Opens the lock file read-only, creating it when missing with lock_mode
// whatever the umask.  Never follows a link and never blocks.  Returns 0 or
// an errno.
int open_lock_file(const std::string &path, unique_fd &lock)
{
    constexpr int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    for (int tries = 0; tries < 100; ++tries) {
        lock.reset(open_retrying(path.c_str(), flags));
        if (lock.valid() || errno != ENOENT)
            return lock.valid() ? 0 : errno;
        lock.reset(open_retrying(path.c_str(), flags | O_CREAT | O_EXCL, lock_mode));
        if (lock.valid()) {
            // Only the mode matters here: a lock that keeps the umask's
            // mode still locks for whoever can open it.
            (void)::fchmod(lock.get(), lock_mode);
            return 0;
        }
        if (errno != EEXIST)
            return errno;
    }
    return EEXIST;
}

// Takes the lock of the file that `path` names through its links; `file`
// is that file.  The link is read again once the lock is held: when it
// points elsewhere by then, the lock belongs to another file and is taken
// anew.
int lock_datafile(const std::string &path, std::string &file, unique_fd &lock)
{
    for (int tries = 0; tries < lock_tries; ++tries) {
        if (int err = resolve_links(path, file))
            return set_system_error(zor_err_read, "Could not read datafile", path, err);
        const std::string lock_file = lock_path(file);
        if (int err = open_lock_file(lock_file, lock))
            return set_error(zor_err_lock, "Could not lock datafile " + path + ": cannot open " +
                                               lock_file + ": " + std::strerror(err));
        struct stat st;
        if (::fstat(lock.get(), &st) != 0)
            return set_system_error(zor_err_lock, "Could not lock datafile", path, errno);
        if (!S_ISREG(st.st_mode))
            return set_error(zor_err_lock, "Could not lock datafile " + path + ": " + lock_file +
                                               " is not a regular file");
        int rc;
        do
            rc = ::flock(lock.get(), LOCK_EX);
        while (rc != 0 && errno == EINTR);
        if (rc != 0)
            return set_system_error(zor_err_lock, "Could not lock datafile", path, errno);
        std::string now;
        if (resolve_links(path, now) == 0 && now == file)
            return 0;
        lock.reset();
    }
    return set_system_error(zor_err_lock, "Could not lock datafile", path, EAGAIN);
}

// Whether `name` in the folder `dir` is provably a temporary file that an
// update of this datafile left: it has the name of one (checked by the
// caller), it is a regular file, and it was never a datafile itself (the
// library makes a datafile's lock file before the datafile, and never
// removes it).
bool is_stale_temp_file(int dir, const char *name)
{
    struct stat st;
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        return false;
    const std::string lock = last_component(lock_path(name));
    return ::fstatat(dir, lock.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
}

// Temporary files are only written while the lock is held, so one that
// exists when the lock is taken was left by a process that died during its
// update: remove it, or every such death would leave a datafile-sized file.
void remove_stale_temp_files(const std::string &file)
{
    unique_fd dir(open_retrying(folder_of(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid())
        return;
    const std::string stem = last_component(temp_stem(file));
    alignas(dirent64) char buffer[16384];
    for (;;) {
        ssize_t n = ::getdents64(dir.get(), buffer, sizeof buffer);
        if (n <= 0)
            return;
        for (ssize_t at = 0; at < n;) {
            const auto *entry = reinterpret_cast<const dirent64 *>(buffer + at);
            at += entry->d_reclen;
            if (is_temp_name(entry->d_name, stem) && is_stale_temp_file(dir.get(), entry->d_name))
                ::unlinkat(dir.get(), entry->d_name, 0);
        }
    }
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

// The mode, contents and fsync of a new file; 0 or an errno.
int fill_new_file(int fd, const struct stat *old, const byte_buffer &bytes)
{
    if (old != nullptr && ::fchmod(fd, old->st_mode & 07777) != 0)
        return errno;
    if (int err = write_all(fd, bytes))
        return err;
    return ::fsync(fd) == 0 ? 0 : errno;
}

// A fresh temporary name for the datafile `file`.
std::string next_temp_name(const std::string &file)
{
    static unsigned serial = 0;
    return temp_stem(file) + std::to_string(::getpid()) + "." + std::to_string(serial++);
}

// The new datafile, complete and on disk, under a temporary name of its own
// in `temp_path`: written unnamed where the file system can (so that a kill
// during the write leaves nothing behind) and named at the end; otherwise
// written under that name.  Returns 0 or an errno; on failure no temporary
// file is left.
int write_temp_file(const std::string &file, const struct stat *old, const byte_buffer &bytes,
                    std::string &temp_path)
{
    unique_fd temp(open_retrying(folder_of(file).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
    // EOPNOTSUPP: a file system without unnamed files; EISDIR or EINVAL: a
    // kernel or C library that does not know the flag.  Then the file is
    // written under its name below.
    if (!temp.valid() && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        return errno;
    if (temp.valid()) {
        if (int err = fill_new_file(temp.get(), old, bytes))
            return err;
        const std::string self = "/proc/self/fd/" + std::to_string(temp.get());
        int err = EEXIST;
        for (int tries = 0; tries <= 100 && err == EEXIST; ++tries) {
            temp_path = next_temp_name(file);
            err = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp_path.c_str(), AT_SYMLINK_FOLLOW) == 0
                      ? 0 : errno;
            // Without /proc: the descriptor itself, which takes a privilege.
            if (err == ENOENT)
                err = ::linkat(temp.get(), "", AT_FDCWD, temp_path.c_str(), AT_EMPTY_PATH) == 0
                          ? 0 : errno;
        }
        if (err == 0) {
            err = temp.close();
            if (err != 0)
                ::unlink(temp_path.c_str());
            return err;
        }
        // Neither way of naming the file works here: write it again under
        // its name.
        if (err != ENOENT && err != EPERM && err != EINVAL)
            return err;
    }
    for (int tries = 0;; ++tries) {
        temp_path = next_temp_name(file);
        temp.reset(open_retrying(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (temp.valid())
            break;
        // A name left by a killed process that had the same pid: try the next.
        if (errno != EEXIST || tries == 100)
            return errno;
    }
    int err = fill_new_file(temp.get(), old, bytes);
    if (int close_err = temp.close(); err == 0)
        err = close_err;
    if (err != 0)
        ::unlink(temp_path.c_str());
    return err;
}

// Steps 6 and 7 of the header: temporary file, fsync, rename, fsync of the
// folder.
int replace_datafile(const std::string &path, const std::string &file, const byte_buffer &bytes)
{
    struct stat old;
    const bool had_old = ::stat(file.c_str(), &old) == 0;
    std::string temp_path;
    if (int err = write_temp_file(file, had_old ? &old : nullptr, bytes, temp_path))
        return set_system_error(zor_err_write, "Could not write datafile", path, err);
    if (::rename(temp_path.c_str(), file.c_str()) != 0) {
        int err = errno;
        ::unlink(temp_path.c_str());
        return set_system_error(zor_err_write, "Could not write datafile", path, err);
    }

    // The new datafile is complete and in place: the update has succeeded.
    // The folder's fsync makes the rename itself durable; where it fails
    // (or the file system cannot fsync a folder), a crash of the whole
    // system may still bring back the old datafile, whole.
    unique_fd dir(open_retrying(folder_of(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid())
        (void)::fsync(dir.get());
    return 0;
}

}  // namespace

int update_datafile(const std::string &path, const datafile_rewrite &rewrite)
{
    std::string file;
    unique_fd lock;
    if (int rc = lock_datafile(path, file, lock))
        return rc;
    remove_stale_temp_files(file);
    byte_buffer old, bytes;
    std::string why;
    // The links were followed before the lock: one that appears now is not
    // followed.
    datafile_status status = read_file(file, old, why, O_NOFOLLOW);
    if (status == datafile_status::io_error)
        return set_error(zor_err_read, "Could not read datafile " + path + ": " + why);
    if (status == datafile_status::invalid)
        return set_error(zor_err_invalid_datafile,
                         "Datafile " + path + " is not a valid datafile: " + why);
    if (!rewrite(status == datafile_status::ok ? &old : nullptr, bytes, why))
        return set_error(zor_err_invalid_datafile,
                         "Datafile " + path + " is not a valid datafile: " + why);
    return replace_datafile(path, file, bytes);
}
