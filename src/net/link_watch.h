// SPDX-License-Identifier: MIT
// Whether the kernel announced a change of the interfaces since the last
// look: an rtnetlink socket subscribed to links and addresses, drained
// without blocking.
#ifndef VELKPROXY_NET_LINK_WATCH_H
#define VELKPROXY_NET_LINK_WATCH_H

#include <sys/types.h>

#include "net/kernel.h"

namespace velk::net {

class LinkWatch {
public:
    explicit LinkWatch(Kernel &kernel) noexcept : kernel_(kernel) {}
    LinkWatch(const LinkWatch &) = delete;
    LinkWatch &operator=(const LinkWatch &) = delete;
    ~LinkWatch() { Drop(); }

    // True when what was listed before may differ from what a listing
    // would give now: nothing watched yet (the watch is then opened, so
    // that a listing made after this call misses nothing), any message,
    // an overflow of the socket's queue, an error, a socket that cannot be
    // opened, or another process than the one that opened it (after fork
    // the socket is the parent's too: it is never read in the child).
    // Never blocks.
    bool Changed() noexcept;

    // Forgets the socket without reading it.
    void Drop() noexcept;

private:
    Kernel &kernel_;
    int fd_ = -1;
    pid_t pid_ = 0;
};

}  // namespace velk::net

#endif
