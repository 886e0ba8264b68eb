// Whether a record load just gave the defaults of a configuration that it
// could not read: saved, they would replace the real values.
#ifndef VELKPROXY_TOOLS_UNREAD_CONF_H
#define VELKPROXY_TOOLS_UNREAD_CONF_H

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "velkproxy.h"

inline constexpr char kConfigurationPath[] = "/etc/proxy.conf";

// True when /etc/proxy.conf holds a key=value line (or may hold one, for
// all we can tell) while the library's read returns none.
inline bool ConfigurationUnread() {
    if (ConfKV *list = ConfFile2List(kConfigurationPath)) {
        ConfListFree(list);
        return false;
    }
    int fd = ::open(kConfigurationPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd < 0) {
        // Missing, or not a regular file: no configuration, as the library
        // reads it.  Otherwise we cannot read it either.
        return ::stat(kConfigurationPath, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
    }
    bool lines = false;
    if (::fstat(fd, &st) != 0) {
        lines = true;
    } else if (S_ISREG(st.st_mode)) {
        // A line with '=' before any NUL is an entry.
        bool in_text = true;
        char buf[4096];
        ssize_t n;
        while (!lines && (n = ::read(fd, buf, sizeof buf)) != 0) {
            if (n < 0) {
                if (errno == EINTR) continue;
                lines = true;
                break;
            }
            for (char c : std::string_view(buf, static_cast<std::size_t>(n))) {
                if (c == '\n')
                    in_text = true;
                else if (c == '\0')
                    in_text = false;
                else if (c == '=' && in_text)
                    lines = true;
            }
        }
    }
    ::close(fd);
    return lines;
}

#endif
