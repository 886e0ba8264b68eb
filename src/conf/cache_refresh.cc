// SPDX-License-Identifier: MIT
// The cache's refresh: a copy of the configuration made by the copy
// program into a new file, protected as the configuration is, and put in
// place whole.
#include "conf/cache_refresh.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/call_status.h"
#include "base/names.h"
#include "base/owners.h"
#include "base/result.h"
#include "conf/copy_child.h"
#include "conf/protection.h"
#include "conf/proxy_internal_lib_conf.h"
#include "conf/temp_file.h"
#include "velkproxy.h"

namespace velk::conf {
namespace {

constexpr int kAsideAttempts = 16;

// CopyOnce's answer for a copy of a configuration that was replaced while it
// was copied: no status of the copy program.
constexpr int kReplacedMeanwhile = -2;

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

// One copy of the configuration into a new cache file, put in place whole.
// The raw status of the copy program, or -1.  `built` receives the copy
// whenever the copy program made it, also when it could not be put in
// place: the caller can still read it.  With `before`, the version seen
// before the copy, a copy of a configuration replaced meanwhile is not put
// in place: it would take the place of a newer one.
int CopyOnce(UniqueFd *built, const ConfVersion *before = nullptr) noexcept {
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
    bool placed = ::stat(kConfPath, &source) == 0 && Protect(temp.fd.Get(), source);
    if (placed && before != nullptr && !SameVersion(*before, ConfVersion{true, source})) {
        UnnameTemp(temp);
        if (built != nullptr) *built = std::move(temp.fd);
        return kReplacedMeanwhile;
    }
    placed = placed && PutInPlace(temp);
    // Replaced between the look and the rename: marked at once, it sends
    // readers to the file until the next round's copy.
    if (placed && before != nullptr && !SameVersion(*before, CurrentConf()))
        (void)::fchmod(temp.fd.Get(), (source.st_mode & 07777 & ~kUntrustedBits) | kMarkBit);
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

// A refresh that copied a configuration which a save replaced meanwhile may
// land after that save's own refresh and put the older text back; it copies
// again until the configuration stayed the same across its copy.
constexpr int kRefreshRounds = 4;

}  // namespace

namespace {

// The rounds of a refresh; `placed` tells whether the last one put a fresh
// cache in place.
Result RefreshRounds(FailedCopy failed_copy, UniqueFd *built, bool &placed) noexcept {
    Result status = Result::kOk;
    for (int round = 0; round < kRefreshRounds; ++round) {
        placed = false;
        ConfVersion before = CurrentConf();
        if (before.regular) {
            int copy = CopyOnce(built, &before);
            if (copy == kReplacedMeanwhile) continue;
            if (copy < 0) return Result::kWriteDevice;
            placed = copy == 0;
            // A failed copy program leaves the cache as it was.  The copy
            // program also fails when the file is replaced while it copies:
            // then there is a new one to copy, as after a copy that worked.
            status = copy == 0 || failed_copy == FailedCopy::kKeepsCache ? Result::kOk
                                                                         : Result::kWriteDevice;
        } else {
            status = MakeEmpty(built);
            if (status != Result::kOk) return status;
            placed = true;
        }
        if (SameVersion(before, CurrentConf())) break;
    }
    return status;
}

}  // namespace

Result RefreshCache(FailedCopy failed_copy, UniqueFd *built) noexcept {
    bool placed = false;
    Result status = RefreshRounds(failed_copy, built, placed);
    // A refresh is asked for because the file changed: a cache it could not
    // replace is stale, and marked it sends readers to the file until a
    // refresh that works.
    if (!placed) {
        CacheMark mark = MarkCache();
        mark.fd.Reset();
    }
    return status;
}

}  // namespace velk::conf

using namespace velk;
using namespace velk::conf;

extern "C" VELKPROXY_API int ConfFileCopy(void) noexcept {
    const CallScope call;
    int status = CopyOnce(nullptr);
    if (status != 0) NoteStatus(PROXY_ERR_WRITE_DEVICE);
    return status;
}

extern "C" VELKPROXY_API int ConfCacheUpdate(void) noexcept {
    const CallScope call;
    int code = StatusCode(RefreshCache(FailedCopy::kKeepsCache, nullptr));
    if (code != PROXY_ERR_NONE) NoteStatus(code);
    return code;
}
