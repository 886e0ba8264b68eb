// The configuration reader and its cache in /tmp.
// Keep this file's name: it is part of the log lines that it sends
// (__FILE_NAME__), which other programs match.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "conf/proxy_internal_lib_conf.h"

#include "base/names.h"
#include "base/owners.h"
#include "base/result.h"
#include "base/syslog_line.h"
#include "base/text.h"
#include "conf/copy_child.h"
#include "conf/entries.h"
#include "conf/protection.h"
#include "conf/temp_file.h"
#include "velkproxy.h"

namespace velk::conf {
namespace {

// Group and other may never write a cache that is trusted.
constexpr mode_t kUntrustedBits = S_IWGRP | S_IWOTH;
// A save's mark on the cache: a bit that means nothing on a regular file.
constexpr mode_t kMarkBit = S_ISVTX;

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

// Reads the whole of `fd`, whose status `known` may already hold; a read
// error keeps what came before it.
Result ReadAll(int fd, ConfText &out, const struct stat *known = nullptr) noexcept {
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

constexpr int kAsideAttempts = 16;

// Root moves another user's directory at the cache path aside, under a
// fresh name beside it: never removed, followed or looked into, and no
// obstacle to the cache.  Anyone else leaves it.
bool MoveAside() noexcept {
    struct stat st;
    if (::geteuid() != 0 || ::lstat(kCachePath, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid == 0)
        return false;
    char aside[sizeof kCacheAsidePrefix + 8];
    for (int attempt = 0; attempt < kAsideAttempts; ++attempt) {
        std::memcpy(aside, kCacheAsidePrefix, sizeof kCacheAsidePrefix - 1);
        RandomLetters(aside + sizeof kCacheAsidePrefix - 1, 6, static_cast<unsigned>(attempt));
        aside[sizeof kCacheAsidePrefix - 1 + 6] = '\0';
        if (::renameat2(AT_FDCWD, kCachePath, AT_FDCWD, aside, RENAME_NOREPLACE) == 0) return true;
        if (errno != EEXIST) return false;
    }
    return false;
}

// Moves a named new cache file into place.  An empty directory planted at
// the cache path would block every rebuild; it holds nothing and is removed.
bool MoveIntoPlace(const char *temp_path) noexcept {
    if (::rename(temp_path, kCachePath) == 0) return true;
    if (errno != EISDIR && errno != ENOTEMPTY && errno != EEXIST) return false;
    if (::rmdir(kCachePath) != 0 && !MoveAside()) return false;
    return ::rename(temp_path, kCachePath) == 0;
}

// Names a complete new cache file and puts it in place whole; on failure
// the name goes again and the file stays open.
bool PutInPlace(TempFile &temp) noexcept {
    if (NameTemp(temp) != Result::kOk) return false;
    if (MoveIntoPlace(temp.path)) {
        temp.path[0] = '\0';
        return true;
    }
    UnnameTemp(temp);
    return false;
}

// Gives a freshly built cache file the owner of the configuration and its
// protection: its mode without any write bit for others, and its access
// list.  Where that cannot be had (another group, a list that cannot be
// copied) group and others get nothing.
bool Protect(int fd, const struct stat &source) noexcept {
    bool same_group = true;
    if (::geteuid() == 0) {
        if (::fchown(fd, source.st_uid, source.st_gid) != 0) return false;
    } else {
        struct stat st;
        if (::fstat(fd, &st) != 0) return false;
        same_group = st.st_gid == source.st_gid || ::fchown(fd, (uid_t)-1, source.st_gid) == 0;
    }
    mode_t mode = source.st_mode & 07777 & ~(kUntrustedBits | kMarkBit);
    if (!same_group) mode &= ~static_cast<mode_t>(S_IRWXG);
    if (::fchmod(fd, mode) != 0) return false;
    if (CopyAccessList(kConfPath, fd, ListCopy::kReadOnly, same_group) == Result::kOk) return true;
    return ::fchmod(fd, mode & ~static_cast<mode_t>(S_IRWXG | S_IRWXO)) == 0;
}

// One copy of the configuration into a new cache file, put in place whole.
// The raw status of the copy program, or -1.  `built` receives the copy
// whenever the copy program made it, also when it could not be put in
// place: the caller can still read it.
int CopyOnce(UniqueFd *built) noexcept {
    TempFile temp;
    // Created exclusively (or without a name): a file or link planted at the
    // cache path is replaced by the rename, never written through.
    if (CreateTemp(temp, 0600) != Result::kOk) return -1;

    char prog[sizeof kCopyProgram];
    char src[sizeof kConfPath];
    std::memcpy(prog, kCopyProgram, sizeof prog);
    std::memcpy(src, kConfPath, sizeof src);
    char *const argv[] = {prog, src, temp.target, nullptr};
    int status = RunChild(kCopyProgram, argv, temp.path[0] == '\0' ? temp.fd.Get() : -1);
    if (status != 0) {
        UnnameTemp(temp);
        return status;
    }
    struct stat source;
    bool placed =
        ::stat(kConfPath, &source) == 0 && Protect(temp.fd.Get(), source) && PutInPlace(temp);
    UnnameTemp(temp);
    if (built != nullptr) *built = std::move(temp.fd);
    return placed ? 0 : -1;
}

// The empty cache of a missing configuration.
Result MakeEmpty(UniqueFd *built) noexcept {
    TempFile temp;
    // The empty cache keeps the mode that creation gives it, less write
    // access for others, which would make it untrusted.
    if (CreateTemp(temp, 0644) != Result::kOk || !PutInPlace(temp)) {
        UnnameTemp(temp);
        return Result::kCreateFile;
    }
    if (built != nullptr) *built = std::move(temp.fd);
    return Result::kOk;
}

// What tells one version of the configuration from another: a save puts a
// new file in place, a hand edit changes the times.
struct ConfVersion {
    bool regular = false;
    struct stat st {};
};

ConfVersion CurrentConf() noexcept {
    ConfVersion v;
    v.regular = ::stat(kConfPath, &v.st) == 0 && S_ISREG(v.st.st_mode);
    return v;
}

bool SameVersion(const ConfVersion &a, const ConfVersion &b) noexcept {
    if (a.regular != b.regular) return false;
    if (!a.regular) return true;
    return a.st.st_dev == b.st.st_dev && a.st.st_ino == b.st.st_ino &&
           a.st.st_size == b.st.st_size && a.st.st_mtim.tv_sec == b.st.st_mtim.tv_sec &&
           a.st.st_mtim.tv_nsec == b.st.st_mtim.tv_nsec &&
           a.st.st_ctim.tv_sec == b.st.st_ctim.tv_sec &&
           a.st.st_ctim.tv_nsec == b.st.st_ctim.tv_nsec;
}

// A refresh that copied a configuration which a save replaced meanwhile may
// land after that save's own refresh and put the older text back; it copies
// again until the configuration stayed the same across its copy.
constexpr int kRefreshRounds = 4;

}  // namespace

Result RefreshCache(FailedCopy failed_copy, UniqueFd *built) noexcept {
    Result status = Result::kOk;
    for (int round = 0; round < kRefreshRounds; ++round) {
        ConfVersion before = CurrentConf();
        if (before.regular) {
            int copy = CopyOnce(built);
            if (copy < 0) return Result::kWriteDevice;
            // A failed copy program leaves the cache as it was.  The copy
            // program also fails when the file is replaced while it copies:
            // then there is a new one to copy, as after a copy that worked.
            status = copy == 0 || failed_copy == FailedCopy::kKeepsCache ? Result::kOk
                                                                         : Result::kWriteDevice;
        } else {
            status = MakeEmpty(built);
            if (status != Result::kOk) return status;
        }
        if (SameVersion(before, CurrentConf())) break;
    }
    return status;
}

namespace {

// `known`, when given, is the status of a regular file just found at the
// configuration's path: how much to read, not more (the reading finds out
// if the file changed meanwhile).
Result ReadConfigurationFile(ConfText &out, const struct stat *known) noexcept {
    UniqueFd fd(::open(kConfPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return errno == ENOENT || errno == ENOTDIR ? Result::kOk : Result::kFailed;
    if (known != nullptr) return ReadAll(fd.Get(), out, known);
    struct stat st;
    if (::fstat(fd.Get(), &st) != 0) return Result::kFailed;
    // Anything but a regular file counts as no configuration, as in a refresh.
    if (!S_ISREG(st.st_mode)) return Result::kOk;
    return ReadAll(fd.Get(), out, &st);
}

}  // namespace

Result ReadConfiguration(ConfText &out) noexcept {
    return ReadConfigurationFile(out, nullptr);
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
                      VELKProxyStrError(StatusCode(Result::kReadDevice)));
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
                  VELKProxyStrError(StatusCode(Result::kReadDevice)));
    }
    if (copy) return ReadAll(copy.Get(), out);
    return ReadConfiguration(out);
}

}  // namespace

Result ReadCache(ConfText &out) noexcept {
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
        return ReadAll(fd.Get(), out, &st);
    }
    return ReadWithoutCache(out, look.examined ? &st : nullptr, look, errno);
}

CacheMark MarkCache() noexcept {
    CacheMark mark;
    UniqueFd fd(::open(kCachePath, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (fd && ::fstat(fd.Get(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::fchmod(fd.Get(), (st.st_mode & 07777) | kMarkBit) == 0) {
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

Result BuildList(std::string_view text, ConfKV **list) noexcept {
    ConfKV *head = nullptr;
    ConfKV **tail = &head;
    bool failed = false;
    ForEachEntry(text, [&](std::string_view key, std::string_view value) {
        auto *node = static_cast<ConfKV *>(std::calloc(1, sizeof(ConfKV)));
        if (node == nullptr) {
            failed = true;
            return false;
        }
        *tail = node;
        tail = &node->pNext;
        node->szKey = DupText(key);
        node->szValue = DupText(value);
        if (node->szKey == nullptr || node->szValue == nullptr) {
            failed = true;
            return false;
        }
        return true;
    });
    if (failed) {
        ConfListFree(head);
        head = nullptr;
    }
    *list = head;
    return failed ? Result::kNoMemory : Result::kOk;
}

}  // namespace velk::conf

using namespace velk;
using namespace velk::conf;

extern "C" VELKPROXY_API ConfKV *ConfFile2List(const char * /*path*/) noexcept {
    conf::ConfText text;
    if (conf::ReadCache(text) != Result::kOk) return nullptr;
    ConfKV *list = nullptr;
    conf::BuildList(text.View(), &list);
    return list;
}

extern "C" VELKPROXY_API void ConfListFree(ConfKV *list) noexcept {
    while (list != nullptr) {
        ConfKV *next = list->pNext;
        std::free(list->szKey);
        std::free(list->szValue);
        std::free(list);
        list = next;
    }
}

extern "C" VELKPROXY_API int FileExist(const char *path) noexcept {
    struct stat st;
    if (path == nullptr || ::stat(path, &st) != 0) return 0;
    return S_ISREG(st.st_mode) ? 1 : 0;
}

extern "C" VELKPROXY_API int ConfFileCopy(void) noexcept {
    return CopyOnce(nullptr);
}

extern "C" VELKPROXY_API int ConfCacheUpdate(void) noexcept {
    return StatusCode(RefreshCache(FailedCopy::kKeepsCache, nullptr));
}
