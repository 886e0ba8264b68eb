// The configuration as one reading of its cache in /tmp, and the cache's
// refresh.
#ifndef VELKPROXY_CONF_PROXY_INTERNAL_LIB_CONF_H
#define VELKPROXY_CONF_PROXY_INTERNAL_LIB_CONF_H

#include <cstddef>
#include <string_view>

#include "base/owners.h"
#include "base/result.h"
#include "velkproxy.h"

namespace velk::conf {

// The bytes of one reading of the cache.
struct ConfText {
    MallocPtr<char> data;
    std::size_t size = 0;

    std::string_view View() const noexcept { return {data.get(), size}; }
};

// Reads the whole cache, rebuilding it first when it cannot be opened or
// cannot be trusted: kOk with `out` holding its bytes (possibly none),
// kNoMemory, or kFailed when it could not be opened or rebuilt, after log
// line 105 or 109.  A read error part way through keeps the bytes read
// before it.
Result ReadCache(ConfText &out) noexcept;

// What a refresh makes of a copy program that did not succeed.
enum class FailedCopy {
    kKeepsCache,  // a refresh that left the cache as it was: kOk
    kFails,       // kWriteDevice
};

// The refresh of ConfCacheUpdate: kOk, kWriteDevice or kCreateFile.
// `built`, when given, receives a descriptor of the copy that this call put
// in place (none when the copy program failed).  Logs nothing.
Result RefreshCache(FailedCopy failed_copy, UniqueFd *built) noexcept;

// Rebuilds the cache from the configuration as it is now and reads the copy
// just made (a failed copy program fails): what a save carries over.  The
// refresh's result or kNoMemory; nothing is logged.
Result ReadFreshCache(ConfText &out) noexcept;

// Builds a ConfKV list from `text` into `*list`: kOk (null for no entry) or
// kNoMemory (null).
Result BuildList(std::string_view text, ConfKV **list) noexcept;

}  // namespace velk::conf

#endif
