// SPDX-License-Identifier: MIT
// The library's log lines, at LOG_ERR: "file:number message", and the same
// with the key and value of the configuration's entry concerned.
#ifndef VELKPROXY_BASE_LOG_STATUS_H
#define VELKPROXY_BASE_LOG_STATUS_H

#include <syslog.h>

#include <climits>
#include <string_view>

namespace velk {

// No openlog: the calling program's identity and facility apply.
inline void LogStatus(const char *file, int number, const char *message) noexcept {
    syslog(LOG_ERR, "%s:%d %s", file, number, message);
}

// The line of an entry that could not be written; the caller leaves out a
// value that must not reach the log.
inline void LogStatusOfEntry(const char *file, int number, const char *message,
                             std::string_view key, std::string_view value) noexcept {
    auto length = [](std::string_view text) {
        return text.size() > INT_MAX ? INT_MAX : static_cast<int>(text.size());
    };
    syslog(LOG_ERR, "%s:%d %s, ppKVCurr->szKey=[%.*s], ppKVCurr->szValue=[%.*s]", file, number,
           message, length(key), key.data(), length(value), value.data());
}

}  // namespace velk

#endif
