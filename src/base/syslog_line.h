// The library's one log line shape: "file:number message" at LOG_ERR.
#ifndef VELKPROXY_BASE_SYSLOG_LINE_H
#define VELKPROXY_BASE_SYSLOG_LINE_H

#include <syslog.h>

namespace velk {

// No openlog: the calling program's identity and facility apply.
inline void LogStatus(const char *file, int number, const char *message) noexcept {
    syslog(LOG_ERR, "%s:%d %s", file, number, message);
}

}  // namespace velk

#endif
