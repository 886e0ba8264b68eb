// The configuration as one reading of the cache, shared by the list reader,
// the record loads and the saves.
#ifndef VELKPROXY_CONF_CONF_READER_H
#define VELKPROXY_CONF_CONF_READER_H

#include <cstddef>
#include <cstring>
#include <string_view>

#include "internal/owners.h"

namespace velk::conf {

// The bytes of one reading of the cache.
struct ConfText {
    MallocPtr<char> data;
    std::size_t size = 0;

    std::string_view View() const noexcept { return {data.get(), size}; }
};

enum class ReadStatus {
    kOk,      // `out` holds the cache's bytes (possibly none)
    kFailed,  // the cache could not be opened or rebuilt; logged
    kNoMemory,
};

// Reads the whole cache, rebuilding it first when it cannot be opened or
// cannot be trusted.  Sends log line 105 or 109 when that fails.  A read
// error part way through keeps the bytes read before it.
ReadStatus ReadCache(ConfText &out) noexcept;

// The refresh of ConfCacheUpdate, with its status codes.  `strict` counts a
// copy program that did not succeed as PROXY_ERR_WRITE_DEVICE instead of a
// refresh that left the cache as it was.  `built`, when given, receives a
// descriptor of the copy that this call put in place (none when the copy
// program failed).  Logs nothing.
int RefreshCache(bool strict, UniqueFd *built) noexcept;

// Rebuilds the cache from the configuration as it is now and reads the copy
// just made (strictly, as above): what a save carries over.  kFailed sets
// `*status` to the refresh's status; nothing is logged.
ReadStatus ReadFreshCache(ConfText &out, int *status) noexcept;

// Calls f(key, value) for every key=value line of `text`, in order.  The key
// is what stands before the line's first '='; the value runs to the end of
// the line.  A NUL ends a line's text, as it ends a C string.
template <class F>
void ForEachEntry(std::string_view text, F &&f) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        std::size_t nul = line.find('\0');
        if (nul != std::string_view::npos) line = line.substr(0, nul);
        std::size_t eq = line.find('=');
        if (eq != std::string_view::npos) {
            if (!f(line.substr(0, eq), line.substr(eq + 1))) return;
        }
        pos = next;
    }
}

// What ForEachEntry hands over for the lines whose key is one of `keys`,
// without taking every line apart: f(i, value) for each line whose key is
// keys[i], in order.  Such a line starts with that key and an '=', since a
// key holds neither '=' nor NUL; every other line costs one search for its
// end.  The keys must be non-empty and free of '=', NUL and line feeds.
template <std::size_t N, class F>
void ForEachKnownEntry(std::string_view text, const std::string_view (&keys)[N], F &&f) {
    const char *pos = text.data();
    const char *const end = pos + text.size();
    while (pos < end) {
        const char *nl = static_cast<const char *>(std::memchr(pos, '\n', end - pos));
        const std::size_t len = (nl == nullptr ? end : nl) - pos;
        for (std::size_t i = 0; i < N; ++i) {
            const std::string_view key = keys[i];
            if (len <= key.size() || pos[0] != key[0] || pos[key.size()] != '=' ||
                std::memcmp(pos, key.data(), key.size()) != 0)
                continue;
            std::string_view value(pos + key.size() + 1, len - key.size() - 1);
            // A NUL ends the line's text.
            value = value.substr(0, value.find('\0'));
            f(i, value);
            break;
        }
        pos += len + 1;
    }
}

// Builds a ConfKV list from `text`; null for no entry or no memory
// (`*no_memory` tells which).
ConfKV *BuildList(std::string_view text, bool *no_memory) noexcept;

}  // namespace velk::conf

#endif
