// SPDX-License-Identifier: MIT
// The command's decision handle, for the verbs that ask many times in one
// run (url and host over many operands or lines, watch), and the check
// that the configuration is still the version that a verb looked at.
#ifndef VELKPROXY_TOOLS_DECISION_HANDLE_H
#define VELKPROXY_TOOLS_DECISION_HANDLE_H

#include <sys/stat.h>
#include <time.h>

#include "velkproxy.h"

namespace velkcli {

// The run's handle, opened at the first question; null when it could not
// be, and the stateless calls answer then.  The command asks from one
// thread.
VELK_PROXY_RESOLVER *DecisionHandle();

// VELKProxyGetProxyUrl and VELKProxyIsNeedProxy through the handle.
int ProxyUrl(const char *url, char *buf, int size);
int NeedsProxy(const char *host);

// Whether the cache and the configuration (followed, and its path's own
// entry) are the files they were at the last call (same file, link count,
// owner, mode, size and times to the nanosecond), and were settled then:
// older than a change within the same tick of the file times could be.
// False at the first call.
class ConfigurationVersion {
public:
    bool Unchanged();

private:
    struct Look {
        int error = 0;
        struct stat st {};
    };
    static Look Take(const char *path, bool follow);
    static bool Same(const Look &a, const Look &b);
    static bool Settled(const Look &look, const timespec &now);

    bool valid_ = false;
    Look cache_, conf_, conf_entry_;
};

}  // namespace velkcli

#endif
