// SPDX-License-Identifier: MIT
// The saves' lock file: opened only as a safe file of root's or ours,
// replaced when it is anything else, waited on while saves keep ending.
#include "record/save_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "base/names.h"
#include "base/owners.h"

namespace velk::record {
namespace {

bool SameFile(const struct stat &a, const struct stat &b) noexcept {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// How long a save waits for the lock while no other save ends.
constexpr int kLockWaitMs = 5000;
// Lock files removed or replaced under us before we give up.
constexpr int kLockAttempts = 8;

// A lock file that no other user can open: a regular file of root's or
// ours, with one link, that group and others can neither read nor write.
// Anything else there would let another user hold the lock.
bool SafeLock(const struct stat &st) noexcept {
    return S_ISREG(st.st_mode) && st.st_nlink == 1 &&
           (st.st_uid == 0 || st.st_uid == ::geteuid()) && (st.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

// The configuration file as it stands: every save that ends renames a new
// one onto it.
struct stat ConfNow() noexcept {
    struct stat st {};
    if (::stat(kConfPath, &st) != 0) st = {};
    return st;
}

long MsBetween(const struct timespec &from, const struct timespec &to) noexcept {
    return (to.tv_sec - from.tv_sec) * 1000 + (to.tv_nsec - from.tv_nsec) / 1000000;
}

// Sleeps `pause_ns` and doubles it up to a few milliseconds.
void Pause(long &pause_ns) noexcept {
    struct timespec pause {
        0, pause_ns
    };
    ::nanosleep(&pause, nullptr);
    if (pause_ns < 8 * 1000 * 1000) pause_ns *= 2;
}

// Waits for the lock on `fd` for as long as other saves keep ending, and
// gives up when none has for a few seconds: a holder that is stuck, not a
// queue of savers, is what the limit is for.
bool WaitForLock(int fd) noexcept {
    struct timespec start {
    }, now{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    struct stat conf = ConfNow();
    long pause_ns = 500 * 1000;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        if (struct stat seen = ConfNow(); !SameFile(seen, conf)) {
            conf = seen;
            start = now;
        }
        if (MsBetween(start, now) >= kLockWaitMs) return false;
        Pause(pause_ns);
    }
}

// Removes what is at the lock path; false when it stays.
bool RemoveLockPath() noexcept {
    return ::unlink(kConfLockPath) == 0 || errno == ENOENT;
}

// What one attempt at the lock came to.
enum class Attempt { kLocked, kAgain, kFailed };

// Opens the lock file as a regular file, `held` its status.  A link, or
// something that cannot be opened as a file, was never locked by a saver,
// so it may go by name; then the attempt is made again.
Attempt OpenLockFile(UniqueFd &fd, struct stat &held) noexcept {
    fd.Reset(::open(kConfLockPath, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!fd) {
        if (errno != ELOOP && errno != ENXIO) return Attempt::kFailed;
        return RemoveLockPath() ? Attempt::kAgain : Attempt::kFailed;
    }
    if (::fstat(fd.Get(), &held) != 0) return Attempt::kFailed;
    if (S_ISREG(held.st_mode)) return Attempt::kLocked;
    fd.Reset();
    return RemoveLockPath() ? Attempt::kAgain : Attempt::kFailed;
}

// With the lock on `held` taken: the path must still name it, and it must be
// safe.  An unsafe one is removed only by the saver that holds its lock, so
// that no saver ever removes a lock that another one holds; whoever waits on
// it then finds it gone and locks again.
Attempt KeepLock(const struct stat &held) noexcept {
    struct stat now;
    if (::lstat(kConfLockPath, &now) != 0 || !SameFile(held, now)) return Attempt::kAgain;
    if (SafeLock(now)) return Attempt::kLocked;
    return ::unlink(kConfLockPath) == 0 ? Attempt::kAgain : Attempt::kFailed;
}

Attempt TryLock(UniqueFd &fd) noexcept {
    struct stat held;
    Attempt opened = OpenLockFile(fd, held);
    if (opened != Attempt::kLocked) return opened;
    if (!WaitForLock(fd.Get())) return Attempt::kFailed;
    return KeepLock(held);
}

}  // namespace

UniqueFd LockSaves() noexcept {
    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
        UniqueFd fd;
        Attempt result = TryLock(fd);
        if (result == Attempt::kLocked) return fd;
        if (result == Attempt::kFailed) break;
    }
    return UniqueFd();
}

}  // namespace velk::record
