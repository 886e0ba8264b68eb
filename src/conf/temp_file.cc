// New files of the cache refresh.
#include "conf/temp_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace velk::conf {
namespace {

constexpr std::size_t kRandomLetters = 6;
constexpr int kAttempts = 100;
// Names of an earlier form, without a process id: a copy made under one
// takes milliseconds.
constexpr time_t kOldFormAge = 60;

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

// Creates a file under a fresh name, exclusively.
UniqueFd CreateNamed(char (&path)[64], mode_t mode) noexcept {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        FreshName(path, static_cast<unsigned>(attempt));
        UniqueFd fd(::open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (fd || errno != EEXIST) {
            if (!fd) path[0] = '\0';
            return fd;
        }
    }
    path[0] = '\0';
    return UniqueFd();
}

bool Letters(const char *p, std::size_t n) noexcept {
    for (std::size_t i = 0; i < n; ++i)
        if (!std::isalnum(static_cast<unsigned char>(p[i]))) return false;
    return p[n] == '\0';
}

// Whether `name` (after the prefix) is a leftover to remove: of a process
// that is gone, or of the earlier form and old.
bool Leftover(const char *name, const struct stat &st, time_t now) noexcept {
    if (Letters(name, kRandomLetters)) return now - st.st_ctim.tv_sec >= kOldFormAge;
    char *end = nullptr;
    long pid = std::strtol(name, &end, 10);
    if (end == name || *end != '.' || pid <= 0 || !Letters(end + 1, kRandomLetters)) return false;
    // A process that still exists, or one we may not signal, is alive.
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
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
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        FreshName(path, static_cast<unsigned>(attempt));
        if (::linkat(AT_FDCWD, self, AT_FDCWD, path, AT_SYMLINK_FOLLOW) == 0) {
            std::memcpy(temp.path, path, sizeof path);
            return Result::kOk;
        }
        if (errno != EEXIST) return Result::kFailed;
    }
    return Result::kFailed;
}

void UnnameTemp(TempFile &temp) noexcept {
    if (temp.path[0] == '\0') return;
    int saved = errno;
    ::unlink(temp.path);
    errno = saved;
    temp.path[0] = '\0';
}

void RemoveLeftovers() noexcept {
    UniqueFd dir(::open(kTempDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return;
    const uid_t self = ::geteuid();
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const char *prefix = kCacheTempPrefix + sizeof kTempDir;  // "velkproxy.conf."
    const std::size_t prefix_length = sizeof kCacheTempPrefix - 1 - sizeof kTempDir;
    // getdents64 into a buffer of our own: no allocation.
    alignas(8) char buf[8192];
    for (;;) {
        long n = ::syscall(SYS_getdents64, dir.Get(), buf, sizeof buf);
        if (n <= 0) return;
        for (long off = 0; off < n;) {
            const auto *e = reinterpret_cast<const struct dirent64 *>(buf + off);
            off += e->d_reclen;
            const char *name = e->d_name;
            if (std::strncmp(name, prefix, prefix_length) != 0) continue;
            struct stat st;
            if (::fstatat(dir.Get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
                st.st_nlink != 1 || (self != 0 && st.st_uid != self) ||
                !Leftover(name + prefix_length, st, now.tv_sec))
                continue;
            ::unlinkat(dir.Get(), name, 0);
        }
    }
}

}  // namespace velk::conf
