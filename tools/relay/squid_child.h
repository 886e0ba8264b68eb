// SPDX-License-Identifier: MIT
// Squid as the relay's child, and the reason of a failed system call in the
// relay's messages.
#ifndef VELKPROXY_TOOLS_RELAY_SQUID_CHILD_H
#define VELKPROXY_TOOLS_RELAY_SQUID_CHILD_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "relay/squid_conf.h"

namespace velkrelay {

inline constexpr char kSquid[] = "/usr/sbin/squid";

// `what`, a colon and errno's text.
std::string Errno(const std::string &what);

// Our instance of Squid, run by a keeper child that ends it as soon as we
// end, however we end.  Each call that waits gives up when Squid ends.
class SquidChild {
public:
    SquidChild() = default;
    SquidChild(const SquidChild &) = delete;
    SquidChild &operator=(const SquidChild &) = delete;
    ~SquidChild();

    // Starts Squid with the configuration file `conf`.
    bool Start(const std::string &conf, std::string &error);
    // Waits until every address of `listens` accepts.
    bool WaitAccepting(const std::vector<Listen> &listens, std::string &error);
    // Squid reads its configuration again, and /etc/hosts with it; waits
    // until `cache_log` says it accepts again, then until it does.
    bool Reconfigure(const std::string &cache_log, const std::vector<Listen> &listens,
                     std::string &error);
    // Whether Squid has ended (or never started); Ending says how.
    bool Ended();
    std::string Ending() const;
    void Stop();

private:
    pid_t pid_ = -1;  // Squid's keeper, which stands for it
    int status_ = 0;
    int lifeline_ = -1;  // the keeper's: it ends Squid when this closes
};

}  // namespace velkrelay

#endif
