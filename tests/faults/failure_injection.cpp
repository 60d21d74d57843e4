// failure_injection.cpp - a library that the fault tests preload
// (LD_PRELOAD) into the receiver to make chosen system calls fail, where the
// file system cannot be made to fail that way for real.
//
// ZOR_FAULT_INJECT holds the failures, separated by commas:
//   folder-fsync  fsync of a folder fails with EIO;
//   no-tmpfile    opening with O_TMPFILE fails with EOPNOTSUPP, as on a
//                 file system that has no unnamed files.
// Each failure made is noted as a line in the file ZOR_FAULT_INJECT_LOG
// names, if any, so that a test can tell that it took place.  Everything
// else goes to the C library unchanged.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

template <typename F>
F next(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

void note(const char *failure)
{
    const char *log = getenv("ZOR_FAULT_INJECT_LOG");
    if (log == nullptr)
        return;
    int saved = errno;
    auto real_open = next<int (*)(const char *, int, ...)>("open");
    int fd = real_open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        char line[64];
        size_t length = strlen(failure);
        if (length < sizeof line) {
            memcpy(line, failure, length);
            line[length] = '\n';
            (void)!write(fd, line, length + 1);
        }
        close(fd);
    }
    errno = saved;
}

bool injected(const char *failure)
{
    const char *list = getenv("ZOR_FAULT_INJECT");
    if (list == nullptr)
        return false;
    size_t length = strlen(failure);
    for (const char *at = list; (at = strstr(at, failure)) != nullptr; at += length) {
        bool starts = at == list || at[-1] == ',';
        bool ends = at[length] == '\0' || at[length] == ',';
        if (starts && ends)
            return true;
    }
    return false;
}

bool refused_tmpfile(int flags)
{
    if ((flags & O_TMPFILE) != O_TMPFILE || !injected("no-tmpfile"))
        return false;
    note("no-tmpfile");
    errno = EOPNOTSUPP;
    return true;
}

mode_t mode_argument(int flags, va_list args)
{
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, mode_t) : 0;
}

}  // namespace

extern "C" {

int fsync(int fd)
{
    struct stat st;
    if (injected("folder-fsync") && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        note("folder-fsync");
        errno = EIO;
        return -1;
    }
    return next<int (*)(int)>("fsync")(fd);
}

#define ZOR_INJECT_OPEN(name)                                                   \
    int name(const char *path, int flags, ...)                                  \
    {                                                                           \
        va_list args;                                                           \
        va_start(args, flags);                                                  \
        mode_t mode = mode_argument(flags, args);                               \
        va_end(args);                                                           \
        if (refused_tmpfile(flags))                                             \
            return -1;                                                          \
        return next<int (*)(const char *, int, ...)>(#name)(path, flags, mode); \
    }

#define ZOR_INJECT_OPENAT(name)                                                           \
    int name(int dir, const char *path, int flags, ...)                                   \
    {                                                                                     \
        va_list args;                                                                     \
        va_start(args, flags);                                                            \
        mode_t mode = mode_argument(flags, args);                                         \
        va_end(args);                                                                     \
        if (refused_tmpfile(flags))                                                       \
            return -1;                                                                    \
        return next<int (*)(int, const char *, int, ...)>(#name)(dir, path, flags, mode); \
    }

ZOR_INJECT_OPEN(open)
ZOR_INJECT_OPEN(open64)
ZOR_INJECT_OPENAT(openat)
ZOR_INJECT_OPENAT(openat64)

}  // extern "C"
