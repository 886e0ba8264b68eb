// SPDX-License-Identifier: MIT
// watch's rtnetlink socket: the links and the IPv4 addresses that come, change
// and go, named by the interface they are about.
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "cli/output.h"
#include "watch/watch.h"

namespace velkcli {
namespace {

// A text attribute, up to its terminator or its end.
std::string AttributeText(const rtattr *a) {
    const auto *text = static_cast<const char *>(RTA_DATA(a));
    return std::string(text, ::strnlen(text, RTA_PAYLOAD(a)));
}

// The interface that an rtnetlink message is about, by the name it carries
// or, for an address, the name of its index.
std::string InterfaceName(const nlmsghdr *msg) {
    if (msg->nlmsg_type == RTM_NEWLINK || msg->nlmsg_type == RTM_DELLINK) {
        if (msg->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) return "";
        const auto *info = static_cast<const ifinfomsg *>(NLMSG_DATA(msg));
        int length = static_cast<int>(msg->nlmsg_len - NLMSG_LENGTH(sizeof *info));
        for (const rtattr *a = IFLA_RTA(info); RTA_OK(a, length); a = RTA_NEXT(a, length))
            if (a->rta_type == IFLA_IFNAME) return AttributeText(a);
        return "";
    }
    if (msg->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg))) return "";
    const auto *addr = static_cast<const ifaddrmsg *>(NLMSG_DATA(msg));
    int length = static_cast<int>(msg->nlmsg_len - NLMSG_LENGTH(sizeof *addr));
    for (const rtattr *a = IFA_RTA(addr); RTA_OK(a, length); a = RTA_NEXT(a, length))
        if (a->rta_type == IFA_LABEL) return AttributeText(a);
    char name[IF_NAMESIZE] = "";
    return ::if_indextoname(addr->ifa_index, name) ? name : "";
}

}  // namespace

int RtnetlinkSocket() {
    return ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
}

bool ListenToInterfaces(int fd) {
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR;
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0) {
        Say("watch: cannot listen to the interfaces' changes: %s", std::strerror(errno));
        return false;
    }
    return true;
}

void DrainNetlink(int fd, Changes &changes) {
    alignas(nlmsghdr) char buf[8192];
    for (;;) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            // The queue overflowed: something changed, we cannot tell what.
            if (errno == ENOBUFS) changes.interfaces = true;
            return;
        }
        int length = static_cast<int>(n);
        for (auto *msg = reinterpret_cast<const nlmsghdr *>(buf); NLMSG_OK(msg, length);
             msg = NLMSG_NEXT(msg, length)) {
            switch (msg->nlmsg_type) {
                case RTM_NEWLINK:
                case RTM_DELLINK:
                case RTM_NEWADDR:
                case RTM_DELADDR:
                    changes.AddInterface(InterfaceName(msg));
                    break;
                default:
                    break;
            }
        }
    }
}

}  // namespace velkcli
