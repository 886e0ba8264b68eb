// SPDX-License-Identifier: MIT
#include "net/link_watch.h"

#include <linux/rtnetlink.h>
#include <unistd.h>

#include <cerrno>

namespace velk::net {
namespace {

// Links (flags, carrier, names, bridge ports) and addresses of both
// families: every fact that a listing reads.
constexpr unsigned kGroups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;

}  // namespace

void LinkWatch::Drop() noexcept {
    // The parent's socket is closed in the child too: closing a copy of
    // the descriptor leaves the parent's subscription as it was.
    if (fd_ >= 0) kernel_.Close(fd_);
    fd_ = -1;
}

bool LinkWatch::Changed() noexcept {
    const pid_t pid = ::getpid();
    if (fd_ >= 0 && pid == pid_) {
        bool changed = false;
        // The datagrams themselves are not needed: MSG_TRUNC drops each whole.
        char sink[16];
        for (;;) {
            if (kernel_.RouteDrain(fd_, sink, sizeof sink) >= 0) {
                changed = true;
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) return changed;
            if (errno == EINTR) continue;
            // The queue overflowed: messages were lost, and more may follow.
            if (errno == ENOBUFS) {
                changed = true;
                continue;
            }
            break;
        }
        // A closed or broken socket.  One that is no longer ours (EBADF,
        // ENOTSOCK) is not closed: its number may be another's now.
        if (errno == EBADF || errno == ENOTSOCK) fd_ = -1;
    }
    // Subscribed before the caller lists again, so that nothing after that
    // listing goes unannounced.
    Drop();
    fd_ = kernel_.OpenRouteWatch(kGroups);
    pid_ = pid;
    return true;
}

}  // namespace velk::net
