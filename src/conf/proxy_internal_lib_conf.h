// SPDX-License-Identifier: MIT
// The configuration as one reading of its cache in /tmp, the trust in the
// cache, and the save's mark on it.
#ifndef VELKPROXY_CONF_PROXY_INTERNAL_LIB_CONF_H
#define VELKPROXY_CONF_PROXY_INTERNAL_LIB_CONF_H

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string_view>

#include "base/owners.h"
#include "base/result.h"
#include "velkproxy.h"

namespace velk::conf {

// Group and other may never write a cache that is trusted.
inline constexpr mode_t kUntrustedBits = S_IWGRP | S_IWOTH;
// A save's mark on the cache: a bit that means nothing on a regular file.
inline constexpr mode_t kMarkBit = S_ISVTX;

// The bytes of one reading of the cache.
struct ConfText {
    MallocPtr<char> data;
    std::size_t size = 0;

    std::string_view View() const noexcept { return {data.get(), size}; }
};

// Reads the whole cache, rebuilding it first when it cannot be opened or
// cannot be trusted.  Without a trusted cache the answer is still the
// configuration's when the caller may read it: the copy just made, or the
// file itself.  kOk with `out` holding the bytes (possibly none),
// kNoMemory, or kFailed when the configuration could not be read.  Sends
// log line 105 or 109 where the refresh failed.  A read error part way
// through keeps the bytes read before it.  `keep`, when given, learns
// whether the bytes may be kept and how to tell that they still hold.
class CacheKeep;
Result ReadCache(ConfText &out, CacheKeep *keep = nullptr) noexcept;

// Reads /etc/proxy.conf itself: kOk (nothing read when it is missing or not
// a regular file), kNoMemory or kFailed.  Logs nothing.
Result ReadConfiguration(ConfText &out) noexcept;
// The same for a save, which carries the lines over: a read error part way
// through is kFailed.
Result ReadConfigurationWhole(ConfText &out) noexcept;
// Reads /etc/proxy.conf itself, which must be a regular file (a link to one
// is followed): kOk, kNoMemory, or kFailed for anything else there and for
// nothing at all.  Logs nothing.
Result ReadRegularConfiguration(ConfText &out) noexcept;

// A save about to put a new configuration in place marks the cache rather
// than removing it: readers then take the file itself, and only a refresh
// replaces the cache, whose fresh copy carries no mark.  A save killed
// before its refresh leaves the mark, never a trusted cache of the old text.
// A cache that cannot be marked is removed.
struct CacheMark {
    UniqueFd fd;  // the marked cache, when there was one
    mode_t mode = 0;
};
CacheMark MarkCache() noexcept;
// Takes the mark off again, after a save that left the configuration as it
// was.
void UnmarkCache(CacheMark &mark) noexcept;

}  // namespace velk::conf

#endif
