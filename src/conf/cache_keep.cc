// SPDX-License-Identifier: MIT
#include "conf/cache_keep.h"

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "base/names.h"

namespace velk::conf {
namespace {

// A file time so close to the reading's start that a later change could
// carry the same one.  File times come from the coarse clock, a tick (at
// most 10 ms) behind; a file system that keeps whole milliseconds or
// coarser (some keep seconds, or two) gets two seconds.
constexpr long kFineMarginNs = 20'000'000;
constexpr long kCoarseMarginS = 2;

bool Settled(const timespec &t, const timespec &began) noexcept {
    const bool fine = t.tv_nsec % 1'000'000 != 0;
    timespec limit = began;
    if (!fine) {
        limit.tv_sec -= kCoarseMarginS;
    } else if (limit.tv_nsec >= kFineMarginNs) {
        limit.tv_nsec -= kFineMarginNs;
    } else {
        limit.tv_sec -= 1;
        limit.tv_nsec += 1'000'000'000 - kFineMarginNs;
    }
    return t.tv_sec < limit.tv_sec || (t.tv_sec == limit.tv_sec && t.tv_nsec < limit.tv_nsec);
}

bool SameTime(const timespec &a, const timespec &b) noexcept {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool SameFile(const struct stat &a, const struct stat &b) noexcept {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_mode == b.st_mode &&
           a.st_nlink == b.st_nlink && a.st_uid == b.st_uid && a.st_gid == b.st_gid &&
           a.st_size == b.st_size && SameTime(a.st_mtim, b.st_mtim) &&
           SameTime(a.st_ctim, b.st_ctim);
}

// stat(2) of the configuration: 0 with `st`, else its errno.
int StatConfiguration(struct stat &st) noexcept {
    return ::stat(kConfPath, &st) == 0 ? 0 : errno;
}

// lstat(2) of the configuration's path: the link itself, where it is one.
int StatConfigurationEntry(struct stat &st) noexcept {
    return ::lstat(kConfPath, &st) == 0 ? 0 : errno;
}

bool SettledFile(const struct stat &st, const timespec &began) noexcept {
    return Settled(st.st_mtim, began) && Settled(st.st_ctim, began);
}

}  // namespace

void CacheKeep::Begin() noexcept {
    Forget();
    ::clock_gettime(CLOCK_REALTIME, &began_);
    euid_ = ::geteuid();
    egid_ = ::getegid();
    groupCount_ = ::getgroups(kKeptGroups, groups_);
}

bool CacheKeep::SameReader() const noexcept {
    if (::geteuid() != euid_ || ::getegid() != egid_ || groupCount_ < 0) return false;
    gid_t now[kKeptGroups];
    const int count = ::getgroups(kKeptGroups, now);
    return count == groupCount_ &&
           std::memcmp(now, groups_, sizeof(gid_t) * static_cast<std::size_t>(count)) == 0;
}

void CacheKeep::Take(UniqueFd fd, const struct stat &st) noexcept {
    // Trusted for being the configuration's owner's: that owner may change.
    if (st.st_uid != 0 && st.st_uid != euid_) return;
    if (!SettledFile(st, began_)) return;
    confError_ = StatConfiguration(conf_);
    if (confError_ == 0 && !SettledFile(conf_, began_)) return;
    confLinkError_ = StatConfigurationEntry(confLink_);
    if (confLinkError_ == 0 && !SettledFile(confLink_, began_)) return;
    fd_ = std::move(fd);
    cache_ = st;
    kept_ = true;
}

void CacheKeep::Forget() noexcept {
    kept_ = false;
    watchConf_ = false;
    fd_.Reset();
}

bool CacheKeep::Current() const noexcept {
    if (!kept_) return false;
    // The held file: one replaced or removed has lost its link, one moved
    // away or linked elsewhere has a new change time or link count.
    struct stat now;
    if (::fstat(fd_.Get(), &now) != 0 || !SameFile(now, cache_)) return false;
    // Root's cache that everyone may read is trusted and read by everyone;
    // the others', one that only some may read, and the configuration's
    // reading rest on who reads.
    if ((cache_.st_uid != 0 || (cache_.st_mode & S_IROTH) == 0 || watchConf_) && !SameReader())
        return false;
    if (!watchConf_) return true;
    const int error = StatConfiguration(now);
    if (error != confError_ || (error == 0 && !SameFile(now, conf_))) return false;
    const int link_error = StatConfigurationEntry(now);
    if (link_error != confLinkError_) return false;
    return link_error != 0 || SameFile(now, confLink_);
}

}  // namespace velk::conf
