// SPDX-License-Identifier: MIT
// New files of the cache refresh.
#include "conf/temp_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace velk::conf {
namespace {

constexpr std::size_t kRandomLetters = 6;
constexpr int kAttempts = 100;
// Names a refresh tries first: few enough that finding what a killed
// refresh left costs the same whatever else lies in /tmp.
constexpr int kSlots = 8;

std::uint64_t Mix(std::uint64_t x) noexcept {
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

// A fresh name for a file of this process; `salt` tells attempts apart.
void FreshName(char (&path)[64], unsigned salt) noexcept {
    int n = std::snprintf(path, sizeof path, "%s%d.XXXXXX", kCacheTempPrefix,
                          static_cast<int>(::getpid()));
    RandomLetters(path + n - kRandomLetters, kRandomLetters, salt);
}

// The slot names of this user: the prefix, the user id, a dot and a digit.
void SlotName(char (&path)[64], int slot) noexcept {
    std::snprintf(path, sizeof path, "%s%u.%d", kCacheTempPrefix,
                  static_cast<unsigned>(::geteuid()), slot);
}

// A refresh holds an exclusive lock on its file for as long as the file has
// a slot's name.  A file of ours at a slot whose lock is free was left by a
// refresh that was killed: removed, while we hold its lock and the name
// still names it, so that no live refresh ever loses its file.  True when
// the slot is free now.
bool Reclaim(const char *path) noexcept {
    UniqueFd fd(::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return errno == ENOENT;
    struct stat held, now;
    if (::fstat(fd.Get(), &held) != 0 || !S_ISREG(held.st_mode) || held.st_uid != ::geteuid() ||
        ::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0)
        return false;
    if (::lstat(path, &now) != 0) return errno == ENOENT;
    if (now.st_dev != held.st_dev || now.st_ino != held.st_ino) return false;
    return ::unlink(path) == 0;
}

// Makes a name with `make` (false with errno set when it cannot), a slot's
// where one is free, else a fresh one.
template <class Make>
bool MakeName(char (&path)[64], Make &&make) noexcept {
    for (int slot = 0; slot < kSlots; ++slot) {
        SlotName(path, slot);
        if (make(path)) return true;
        if (errno != EEXIST || !Reclaim(path)) continue;
        if (make(path)) return true;
    }
    // Another user may hold every slot's name: a fresh name then, which a
    // killed refresh leaves behind.
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        FreshName(path, static_cast<unsigned>(attempt));
        if (make(path)) return true;
        if (errno != EEXIST) return false;
    }
    return false;
}

// Creates a file under a slot's name or a fresh one, exclusively, and locks
// it.  Until the lock is taken another refresh may take it for a killed
// one's: its rename then fails, as any refresh may.
UniqueFd CreateNamed(char (&path)[64], mode_t mode) noexcept {
    UniqueFd fd;
    if (!MakeName(path, [&](const char *name) {
            fd.Reset(::open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
            return static_cast<bool>(fd);
        })) {
        path[0] = '\0';
        return UniqueFd();
    }
    if (::flock(fd.Get(), LOCK_EX) != 0) {
        ::unlink(path);
        path[0] = '\0';
        return UniqueFd();
    }
    return fd;
}

}  // namespace

void RandomLetters(char *out, std::size_t n, unsigned salt) noexcept {
    static constexpr char kLetters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[16] = {};
    if (n > sizeof bytes) n = sizeof bytes;
    // Never waits for the kernel's generator at early boot; without it (a
    // filter refusing the call, an old kernel) the clocks and our ids give
    // names nobody can plant in time, and creation is exclusive anyway.
    int saved = errno;
    if (::getrandom(bytes, n, GRND_NONBLOCK) != static_cast<ssize_t>(n)) {
        struct timespec wall {
        }, mono{};
        ::clock_gettime(CLOCK_REALTIME, &wall);
        ::clock_gettime(CLOCK_MONOTONIC, &mono);
        std::uint64_t state = Mix(static_cast<std::uint64_t>(wall.tv_sec) << 30 ^
                                  static_cast<std::uint64_t>(wall.tv_nsec));
        state = Mix(state ^ static_cast<std::uint64_t>(mono.tv_nsec) ^
                    static_cast<std::uint64_t>(::getpid()) << 32 ^
                    reinterpret_cast<std::uintptr_t>(&wall) ^ salt);
        for (std::size_t i = 0; i < n; ++i) {
            state = Mix(state);
            bytes[i] = static_cast<unsigned char>(state);
        }
    }
    for (std::size_t i = 0; i < n; ++i) out[i] = kLetters[bytes[i] % (sizeof kLetters - 1)];
    errno = saved;
}

Result CreateTemp(TempFile &temp, mode_t mode) noexcept {
    temp.path[0] = '\0';
    UniqueFd fd(::open(kTempDir, O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
    if (fd) {
        // The copy program gets the descriptor and opens it as its own: a
        // /proc of another PID namespace would name another process's file
        // under our process id.  Only a name proven to be this very file is
        // used; otherwise the file gets a name.
        std::snprintf(temp.target, sizeof temp.target, kSelfFdFormat, fd.Get());
        struct stat named, held;
        if (::stat(temp.target, &named) == 0 && ::fstat(fd.Get(), &held) == 0 &&
            named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
            temp.fd = std::move(fd);
            return Result::kOk;
        }
    } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        // A full or read-only /tmp refuses a named file as well.
        return Result::kFailed;
    }
    temp.fd = CreateNamed(temp.path, mode);
    if (!temp.fd) return Result::kFailed;
    std::memcpy(temp.target, temp.path, sizeof temp.path);
    return Result::kOk;
}

Result NameTemp(TempFile &temp) noexcept {
    if (temp.path[0] != '\0') return Result::kOk;
    char self[32];
    std::snprintf(self, sizeof self, kSelfFdFormat, temp.fd.Get());
    char path[sizeof temp.path];
    // Locked before it has a name, so that it is never taken for a killed
    // refresh's.
    if (::flock(temp.fd.Get(), LOCK_EX) != 0 || !MakeName(path, [&](const char *name) {
            return ::linkat(AT_FDCWD, self, AT_FDCWD, name, AT_SYMLINK_FOLLOW) == 0;
        }))
        return Result::kFailed;
    std::memcpy(temp.path, path, sizeof path);
    return Result::kOk;
}

void UnnameTemp(TempFile &temp) noexcept {
    if (temp.path[0] == '\0') return;
    int saved = errno;
    ::unlink(temp.path);
    errno = saved;
    temp.path[0] = '\0';
}

}  // namespace velk::conf
