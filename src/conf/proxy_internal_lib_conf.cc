// SPDX-License-Identifier: MIT
// The configuration's reader: its cache in /tmp read when it can be
// trusted, the file itself otherwise, and the save's mark on the cache.
// Keep this file's name: it is part of the log lines that it sends
// (__FILE_NAME__), which other programs match.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "conf/proxy_internal_lib_conf.h"

#include "conf/cache_keep.h"
#include "conf/cache_refresh.h"

#include "base/log_status.h"
#include "base/names.h"
#include "base/owners.h"
#include "base/result.h"
#include "velkproxy.h"

namespace velk::conf {
namespace {

// What the look at the cache found out on the way, for a read that goes on
// without it: nothing is asked twice.
struct CacheLook {
    bool examined = false;  // the cache was opened and its status taken
    bool know_euid = false;
    uid_t euid = 0;
    bool know_conf = false;  // `conf` is the configuration's status
    struct stat conf {};
};

// The refresh gives the cache the configuration's owner, and that user may
// write the configuration itself: their cache is as good as root's.
bool TrustedOwner(uid_t uid, CacheLook &look) noexcept {
    if (uid == 0) return true;
    look.euid = ::geteuid();
    look.know_euid = true;
    if (uid == look.euid) return true;
    look.know_conf = ::stat(kConfPath, &look.conf) == 0 && S_ISREG(look.conf.st_mode);
    return look.know_conf && look.conf.st_uid == uid;
}

// Opens the cache only when it can be trusted: a regular file with one link
// at most, owned by root, by us or by the configuration's owner, writable by
// nobody else.  O_NONBLOCK keeps a FIFO planted there from hanging the open.  `st`
// receives the file's status.
UniqueFd OpenTrustedCache(struct stat &st, CacheLook &look) noexcept {
    UniqueFd fd(::open(kCachePath, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return fd;
    look.examined = true;
    // No link count of 0: a cache that a refresh replaced since we opened it
    // is still a whole one.
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink > 1 ||
        (st.st_mode & kUntrustedBits) != 0 || !TrustedOwner(st.st_uid, look)) {
        fd.Reset();
        errno = EPERM;
    }
    return fd;
}

constexpr std::size_t kReadAlign = 64;

// What a read error part way through makes of a reading.
enum class ReadError {
    kEndsText,  // the bytes before it are the text, as for the readers
    kFails,     // for a save, which would otherwise drop the lines after it
};

// Reads the whole of `fd`, whose status `known` may already hold.
Result ReadAll(int fd, ConfText &out, const struct stat *known = nullptr,
               ReadError on_error = ReadError::kEndsText) noexcept {
    struct stat st;
    if (known == nullptr && ::fstat(fd, &st) == 0) known = &st;
    std::size_t capacity = 4096;
    std::size_t whole = 0;
    // One byte more than the file holds, so that a file that grew meanwhile
    // still shows it.
    if (known != nullptr && known->st_size > 0) {
        capacity = static_cast<std::size_t>(known->st_size) + 1;
        if (S_ISREG(known->st_mode)) whole = static_cast<std::size_t>(known->st_size);
    }
    // On a cache line: the C library puts a large block 16 bytes past a
    // page boundary, where the kernel's copy into it runs three times
    // slower.
    capacity = (capacity + kReadAlign - 1) / kReadAlign * kReadAlign;
    MallocPtr<char> buf(static_cast<char *>(std::aligned_alloc(kReadAlign, capacity)));
    if (!buf) return Result::kNoMemory;
    std::size_t size = 0;
    for (;;) {
        if (size == capacity) {
            std::size_t grown = capacity * 2;
            char *bigger = static_cast<char *>(std::realloc(buf.get(), grown));
            if (bigger == nullptr) return Result::kNoMemory;
            (void)buf.release();
            buf.reset(bigger);
            capacity = grown;
        }
        ssize_t n = ::read(fd, buf.get() + size, capacity - size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && on_error == ReadError::kFails) return Result::kFailed;
        if (n <= 0) break;
        size += static_cast<std::size_t>(n);
        // A regular file has come whole once it gave the size it had when
        // opened and fewer bytes than asked for: no read to find its end.
        if (whole > 0 && size == whole && size < capacity) break;
    }
    out.data = std::move(buf);
    out.size = size;
    return Result::kOk;
}

// `known`, when given, is the status of a regular file just found at the
// configuration's path: how much to read, not more (the reading finds out
// if the file changed meanwhile).
Result ReadConfigurationFile(ConfText &out, const struct stat *known,
                             ReadError on_error = ReadError::kEndsText) noexcept {
    UniqueFd fd(::open(kConfPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return errno == ENOENT || errno == ENOTDIR ? Result::kOk : Result::kFailed;
    if (known != nullptr) return ReadAll(fd.Get(), out, known, on_error);
    struct stat st;
    if (::fstat(fd.Get(), &st) != 0) return Result::kFailed;
    // Anything but a regular file counts as no configuration, as in a refresh.
    if (!S_ISREG(st.st_mode)) return Result::kOk;
    return ReadAll(fd.Get(), out, &st, on_error);
}

}  // namespace

Result ReadConfiguration(ConfText &out) noexcept {
    return ReadConfigurationFile(out, nullptr);
}

Result ReadConfigurationWhole(ConfText &out) noexcept {
    return ReadConfigurationFile(out, nullptr, ReadError::kFails);
}

Result ReadRegularConfiguration(ConfText &out) noexcept {
    UniqueFd fd(::open(kConfPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (!fd || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return Result::kFailed;
    return ReadAll(fd.Get(), out, &st);
}

namespace {

// What lies at the cache path belongs to another user, so that we may not
// replace it in sticky /tmp; root may replace anything.  `examined` is its
// status when the cache was opened, else it is looked up.
bool OthersCache(const struct stat *examined, const CacheLook &look) noexcept {
    const uid_t self = look.know_euid ? look.euid : ::geteuid();
    if (self == 0) return false;
    struct stat st;
    if (examined == nullptr) {
        if (::lstat(kCachePath, &st) != 0) return false;
        examined = &st;
    }
    return examined->st_uid != self;
}

// No cache that we trust.  The answer is the configuration's whenever we may
// read it: the copy that our refresh made, even one that could not be put in
// place, or else the file itself.  The log tells where the refresh failed.
Result ReadWithoutCache(ConfText &out, const struct stat *examined, const CacheLook &look,
                        int open_error) noexcept {
    if ((examined != nullptr || open_error != ENOENT) && OthersCache(examined, look)) {
        // A rebuild would run the copy program only to fail at the rename.
        Result read = ReadConfigurationFile(out, look.know_conf ? &look.conf : nullptr);
        if (read == Result::kFailed)
            LogStatus(__FILE_NAME__, logline::kReadAfterRefreshFailed,
                      VELKProxyStrError(PROXY_ERR_READ_DEVICE));
        return read;
    }
    // The copy this refresh made is read, not what is at the cache path by
    // then: a save may have removed it again.
    UniqueFd copy;
    Result status = RefreshCache(FailedCopy::kKeepsCache, &copy);
    if (status != Result::kOk) {
        LogStatus(__FILE_NAME__, logline::kReadRefreshFailed,
                  VELKProxyStrError(StatusCode(status)));
    } else if (!copy) {
        // The copy program failed; another process may have put a cache in
        // place meanwhile.
        struct stat st;
        CacheLook again;
        copy = OpenTrustedCache(st, again);
        if (copy) return ReadAll(copy.Get(), out, &st);
        LogStatus(__FILE_NAME__, logline::kReadAfterRefreshFailed,
                  VELKProxyStrError(PROXY_ERR_READ_DEVICE));
    }
    if (copy) return ReadAll(copy.Get(), out);
    return ReadConfiguration(out);
}

}  // namespace

Result ReadCache(ConfText &out, CacheKeep *keep) noexcept {
    if (keep != nullptr) keep->Begin();
    struct stat st;
    CacheLook look;
    UniqueFd fd = OpenTrustedCache(st, look);
    if (fd) {
        // A save is replacing the configuration, or died doing it: the file
        // itself is the answer, and the cache only for whoever may not read
        // the file.
        if ((st.st_mode & kMarkBit) != 0) {
            Result read = ReadConfigurationFile(out, nullptr);
            if (read != Result::kFailed) return read;
        }
        Result read = ReadAll(fd.Get(), out, &st);
        // A marked cache answers only while the file cannot be read, which
        // its own status does not tell.
        if (keep != nullptr && read == Result::kOk && (st.st_mode & kMarkBit) == 0)
            keep->Take(std::move(fd), st);
        return read;
    }
    return ReadWithoutCache(out, look.examined ? &st : nullptr, look, errno);
}

CacheMark MarkCache() noexcept {
    CacheMark mark;
    // Only a cache that readers would trust is marked: the mode of anything
    // else (another user's file, one linked elsewhere) is not ours to change,
    // and readers pass it by anyway.
    struct stat st;
    CacheLook look;
    UniqueFd fd = OpenTrustedCache(st, look);
    if (fd && ::fchmod(fd.Get(), (st.st_mode & 07777) | kMarkBit) == 0) {
        mark.fd = std::move(fd);
        mark.mode = st.st_mode & 07777;
        return mark;
    }
    if (fd || errno != ENOENT) ::unlink(kCachePath);
    return mark;
}

void UnmarkCache(CacheMark &mark) noexcept {
    if (mark.fd) ::fchmod(mark.fd.Get(), mark.mode);
    mark.fd.Reset();
}

}  // namespace velk::conf
