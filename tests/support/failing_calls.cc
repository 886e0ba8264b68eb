// SPDX-License-Identifier: MIT
// Each replacement goes to the kernel itself: no lookup of the C library's
// own symbol, no allocation, nothing that would recurse.
#include "failing_calls.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstring>

namespace failing_calls {
namespace {

// The calls replaced, in the order of kNames.
enum Call {
    kOpen,
    kRead,
    kWrite,
    kClose,
    kFsync,
    kRename,
    kRenameat2,
    kLinkat,
    kUnlink,
    kFchown,
    kFchmod,
    kFsetxattr,
    kFgetxattr,
    kGetxattr,
    kFlock,
    kCalls
};
constexpr const char *kNames[kCalls] = {"open",   "read",      "write",     "close",    "fsync",
                                        "rename", "renameat2", "linkat",    "unlink",   "fchown",
                                        "fchmod", "fsetxattr", "fgetxattr", "getxattr", "flock"};

// Where a signal can interrupt the call on a local file system.
bool Interruptible(Call call) {
    return call == kOpen || call == kRead || call == kWrite || call == kClose || call == kFlock;
}

std::atomic<bool> g_armed{false};
std::atomic<long> g_fail_at{0};
std::atomic<int> g_error{0};
std::atomic<long> g_count{0};
// The trace of one armed run: fixed storage, filled without allocating.
constexpr long kTrace = 4096;
std::atomic<unsigned char> g_trace[kTrace];

// True when this call is to fail; errno is then set.
bool Fails(Call call) {
    if (!g_armed.load()) return false;
    const int error = g_error.load();
    if (error == EINTR && !Interruptible(call)) return false;
    const long n = g_count.fetch_add(1) + 1;
    if (n <= kTrace) g_trace[n - 1].store(static_cast<unsigned char>(call));
    if (n != g_fail_at.load()) return false;
    errno = error;
    return true;
}

}  // namespace

void FailAt(long n, int error) {
    g_count = 0;
    g_fail_at = n;
    g_error = error;
    g_armed = true;
}

std::vector<std::string> Disarm() {
    g_armed = false;
    std::vector<std::string> out;
    const long made = g_count.load();
    for (long i = 0; i < made && i < kTrace; ++i) out.emplace_back(kNames[g_trace[i].load()]);
    return out;
}

}  // namespace failing_calls

using namespace failing_calls;

extern "C" {

int open(const char *path, int flags, ...) {
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, unsigned));
        va_end(args);
    }
    if (Fails(kOpen)) return -1;
    return static_cast<int>(::syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}

ssize_t read(int fd, void *buf, size_t size) {
    if (Fails(kRead)) return -1;
    return ::syscall(SYS_read, fd, buf, size);
}

ssize_t write(int fd, const void *buf, size_t size) {
    if (Fails(kWrite)) return -1;
    return ::syscall(SYS_write, fd, buf, size);
}

// A close that fails has released the descriptor all the same; an fsync
// that fails has done what it could.
int close(int fd) {
    const bool fail = Fails(kClose);
    const int saved = errno;
    const long done = ::syscall(SYS_close, fd);
    if (fail) {
        errno = saved;
        return -1;
    }
    return static_cast<int>(done);
}

int fsync(int fd) {
    const bool fail = Fails(kFsync);
    const int saved = errno;
    const long done = ::syscall(SYS_fsync, fd);
    if (fail) {
        errno = saved;
        return -1;
    }
    return static_cast<int>(done);
}

int rename(const char *from, const char *to) {
    if (Fails(kRename)) return -1;
    return static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, 0));
}

int renameat2(int from_dir, const char *from, int to_dir, const char *to, unsigned flags) {
    if (Fails(kRenameat2)) return -1;
    return static_cast<int>(::syscall(SYS_renameat2, from_dir, from, to_dir, to, flags));
}

int linkat(int from_dir, const char *from, int to_dir, const char *to, int flags) {
    if (Fails(kLinkat)) return -1;
    return static_cast<int>(::syscall(SYS_linkat, from_dir, from, to_dir, to, flags));
}

int unlink(const char *path) {
    if (Fails(kUnlink)) return -1;
    return static_cast<int>(::syscall(SYS_unlinkat, AT_FDCWD, path, 0));
}

int fchown(int fd, uid_t uid, gid_t gid) {
    if (Fails(kFchown)) return -1;
    return static_cast<int>(::syscall(SYS_fchown, fd, uid, gid));
}

int fchmod(int fd, mode_t mode) {
    if (Fails(kFchmod)) return -1;
    return static_cast<int>(::syscall(SYS_fchmod, fd, mode));
}

int fsetxattr(int fd, const char *name, const void *value, size_t size, int flags) {
    if (Fails(kFsetxattr)) return -1;
    return static_cast<int>(::syscall(SYS_fsetxattr, fd, name, value, size, flags));
}

ssize_t fgetxattr(int fd, const char *name, void *value, size_t size) {
    if (Fails(kFgetxattr)) return -1;
    return ::syscall(SYS_fgetxattr, fd, name, value, size);
}

ssize_t getxattr(const char *path, const char *name, void *value, size_t size) {
    if (Fails(kGetxattr)) return -1;
    return ::syscall(SYS_getxattr, path, name, value, size);
}

int flock(int fd, int operation) {
    if (Fails(kFlock)) return -1;
    return static_cast<int>(::syscall(SYS_flock, fd, operation));
}

}  // extern "C"
