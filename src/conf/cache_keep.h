// SPDX-License-Identifier: MIT
// Whether a reading of the cache can be kept: what a new reading would look
// at, as it was when the kept one began, and the test that it still is.
#ifndef VELKPROXY_CONF_CACHE_KEEP_H
#define VELKPROXY_CONF_CACHE_KEEP_H

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include "base/owners.h"

namespace velk::conf {

class CacheKeep {
public:
    // Before a reading: nothing kept, the clock and the user noted.
    void Begin() noexcept;
    // The reading took the bytes of the trusted, unmarked cache `fd`,
    // whose status `st` was taken before them.  Kept only when nothing of
    // it or of the configuration changed so recently that a change in the
    // same tick of the file times could go unseen, and when the cache's
    // trust did not rest on the configuration's owner.
    void Take(UniqueFd fd, const struct stat &st) noexcept;
    // The reading's bytes also answered for the configuration itself (a
    // cache without entries, beside a configuration that may have some).
    void WatchConfiguration() noexcept { watchConf_ = true; }
    void Forget() noexcept;

    bool Kept() const noexcept { return kept_; }
    // Whether a reading now would find what the kept one found: the held
    // cache with its one link, the same owner, mode, size and times to the
    // nanosecond (a cache replaced or removed has lost its link; one moved,
    // linked, written in place or marked has a new change time); the same
    // user and groups where the trust, the cache's reading or the
    // configuration rests on them; and the
    // configuration as it was when it also answered, and the entry at its
    // path too (a dangling link is no missing file).  A file mounted over
    // the cache's path is not seen.
    bool Current() const noexcept;

private:
    // The supplementary groups kept for the comparison; a caller in more
    // is never kept on a reading that rests on who reads.
    static constexpr int kKeptGroups = 32;
    bool SameReader() const noexcept;

    bool kept_ = false;
    bool watchConf_ = false;
    timespec began_{};
    uid_t euid_ = 0;
    gid_t egid_ = 0;
    int groupCount_ = -1;
    gid_t groups_[kKeptGroups] = {};
    UniqueFd fd_;
    struct stat cache_ {};
    int confError_ = 0;
    struct stat conf_ {};
    int confLinkError_ = 0;
    struct stat confLink_ {};
};

}  // namespace velk::conf

#endif
