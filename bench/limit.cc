// SPDX-License-Identifier: MIT
#include "limit.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "floors.h"
#include "paths.h"

namespace limit {
namespace {

// Answers for one URL whether to go direct or through a proxy, with few kernel calls. Url cuts out
// the host, reads the cache into g_conf and lets Pick take the settings from it. With bypassing
// on, it resolves the host and tests the address first against fixed private ranges, then against
// the subnets of running devices, by ioctl for a short address list and by netlink dump for a long
// one. The picked values are views into g_conf, so a new read invalidates them and calls must not
// overlap.
char g_conf[8 << 20];

struct Values {
    // These defaults stand when a key is missing or the cache cannot be read: no proxy, bypassing
    // on, port 8080.
    bool proxy = false;
    bool bypass = true;
    std::string_view host, port = "8080";
};

// One pass over the lines: the last of each key wins.
Values Pick(std::string_view text) {
    Values v;
    // Takes yes in any case and nothing else; since values are not trimmed, "yes " with a trailing
    // space counts as no.
    auto on = [](std::string_view s) {
        return s.size() == 3 && strncasecmp(s.data(), "yes", 3) == 0;
    };
    while (!text.empty()) {
        std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        // A last line without a newline is still handled: substr above took all of it, and the
        // empty view ends the loop.
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "proxy_enabled")
            v.proxy = on(value);
        else if (key == "bypass_enabled")
            v.bypass = on(value);
        else if (key == "http_host")
            v.host = value;
        else if (key == "http_port")
            v.port = value;
    }
    return v;
}

bool Private(in_addr a) {
    const unsigned h = ntohl(a.s_addr);
    return (h >> 24) == 10 || (h >> 24) == 127 || (h >> 16) == 0xa9fe || (h >> 20) == 0xac1 ||
           (h >> 16) == 0xc0a8;
}

bool OnSubnet(in_addr host, in_addr addr, in_addr mask) {
    // XOR leaves the differing bits and the mask drops those of the host part. All three are in
    // network order, so no swap is needed. A zero mask matches every host.
    return ((host.s_addr ^ addr.s_addr) & mask.s_addr) == 0;
}

// A device of a matching subnet, asked as the listing asks it.
bool RunningDevice(int sock, const char *label) {
    ifreq ifr{};
    // The zeroed struct and the limit of IFNAMSIZ - 1 keep the name terminated. A label with a
    // colon, such as eth0:1, is an alias and is turned down without a request.
    std::strncpy(ifr.ifr_name, label, IFNAMSIZ - 1);
    if (std::strchr(ifr.ifr_name, ':') != nullptr || ::ioctl(sock, SIOCGIFFLAGS, &ifr) != 0)
        return false;
    const int flags = ifr.ifr_flags;
    if ((flags & IFF_UP) == 0 || (flags & IFF_RUNNING) == 0 ||
        (flags & (IFF_LOOPBACK | IFF_POINTOPOINT | IFF_SLAVE)) != 0)
        return false;
    char path[64];
    std::snprintf(path, sizeof path, "/sys/class/net/%s/brport", ifr.ifr_name);
    // A device that has a brport entry is a bridge's port and does not count.
    return ::access(path, R_OK) != 0;
}

// Whether a running device's subnet holds `host`, from one dump.
bool FromDump(int sock, in_addr host) {
    int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) return false;
    struct {
        nlmsghdr h;
        ifaddrmsg m;
    } req{};
    req.h.nlmsg_len = sizeof req;
    req.h.nlmsg_type = RTM_GETADDR;
    req.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    req.h.nlmsg_seq = 1;
    req.m.ifa_family = AF_INET;
    bool found = false, done = false;
    if (::send(fd, &req, sizeof req, 0) == sizeof req) {
        alignas(nlmsghdr) char buf[8192];
        // One dump may span several receives, and each may hold several messages, so reading goes
        // on until the closing or an error message.
        while (!done) {
            ssize_t got = ::recv(fd, buf, sizeof buf, 0);
            if (got <= 0) break;
            for (auto *h = reinterpret_cast<nlmsghdr *>(buf); NLMSG_OK(h, got);
                 h = NLMSG_NEXT(h, got)) {
                if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
                    done = true;
                    break;
                }
                auto *ifa = static_cast<ifaddrmsg *>(NLMSG_DATA(h));
                in_addr local{}, mask{};
                // A prefix of 24 gives ~0u << 8, or 255.255.255.0. Prefix 0 is set apart because a
                // shift by 32 is undefined.
                mask.s_addr = ifa->ifa_prefixlen == 0 ? 0 : htonl(~0u << (32 - ifa->ifa_prefixlen));
                const char *label = nullptr;
                int len = static_cast<int>(IFA_PAYLOAD(h));
                for (auto *a = IFA_RTA(ifa); RTA_OK(a, len); a = RTA_NEXT(a, len)) {
                    if (a->rta_type == IFA_LOCAL) std::memcpy(&local, RTA_DATA(a), sizeof local);
                    if (a->rta_type == IFA_LABEL) label = static_cast<const char *>(RTA_DATA(a));
                }
                // After the first hit the rest of the dump is still read, but no further device is
                // asked.
                if (!found && label != nullptr && OnSubnet(host, local, mask))
                    found = RunningDevice(sock, label);
            }
        }
    }
    ::close(fd);
    return found;
}

// Whether a running device's subnet holds `host`.
bool AnyRunningOnSubnet(int sock, in_addr host) {
    ifreq reqs[64];
    ifconf ifc{};
    ifc.ifc_len = sizeof reqs;
    ifc.ifc_req = reqs;
    if (::ioctl(sock, SIOCGIFCONF, &ifc) != 0) return false;
    const int n = ifc.ifc_len / static_cast<int>(sizeof reqs[0]);
    // The dump replaces one netmask request per address once there are more than 16. This also
    // covers a full array of 64, where the kernel may have had more to list.
    if (n >= 64 || n > 16) return FromDump(sock, host);
    for (int i = 0; i < n; ++i) {
        // The request works on a copy, because the netmask comes back in the union that holds the
        // address; reqs[i] must keep its address for the test below.
        ifreq ifr = reqs[i];
        if (::ioctl(sock, SIOCGIFNETMASK, &ifr) != 0) continue;
        in_addr addr = reinterpret_cast<sockaddr_in *>(&reqs[i].ifr_addr)->sin_addr;
        in_addr mask = reinterpret_cast<sockaddr_in *>(&ifr.ifr_netmask)->sin_addr;
        if (OnSubnet(host, addr, mask) && RunningDevice(sock, reqs[i].ifr_name)) return true;
    }
    return false;
}

}  // namespace

int Url(const char *url, char *buf, std::size_t size) noexcept {
    const char *at = std::strstr(url, "://");
    at = at == nullptr ? url : at + 3;
    char host[256];
    const std::size_t len = std::min(std::strcspn(at, "/:?#"), sizeof host - 1);
    std::memcpy(host, at, len);
    host[len] = '\0';

    const long bytes = floors::ReadWhole(kCache, g_conf, sizeof g_conf);
    const Values v = Pick({g_conf, bytes > 0 ? static_cast<std::size_t>(bytes) : 0});
    if (v.bypass) {
        addrinfo hints{};
        hints.ai_flags = AI_PASSIVE;
        hints.ai_socktype = SOCK_DGRAM;
        addrinfo *list = nullptr;
        if (getaddrinfo(host, nullptr, &hints, &list) != 0) return -1;
        bool bypass = false, publicV4 = false;
        in_addr v4{};
        // Stops at the first private IPv4 address. Otherwise v4 ends as the last IPv4 address of
        // the list, the one tested against the subnets; IPv6 entries are passed over.
        for (const addrinfo *ai = list; ai != nullptr && !bypass; ai = ai->ai_next) {
            if (ai->ai_family != AF_INET) continue;
            v4 = reinterpret_cast<const sockaddr_in *>(ai->ai_addr)->sin_addr;
            bypass = Private(v4);
            publicV4 = !bypass;
        }
        freeaddrinfo(list);
        // The decision's steps that can fail, replayed.
        struct stat st;
        // A missing module directory is a normal answer; only another error makes the URL
        // undecidable.
        if (::stat("/sys/module/8021q", &st) != 0 && errno != ENOENT) return -1;
        int dev = ::open("/proc/net/dev", O_RDONLY | O_CLOEXEC);
        if (dev < 0) return -1;
        ::close(dev);
        int sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (sock < 0) return -1;
        if (!bypass && publicV4) bypass = AnyRunningOnSubnet(sock, v4);
        ::close(sock);
        if (bypass) return 0;
    }
    if (!v.proxy || v.host.empty()) {
        buf[0] = '\0';
        return 0;
    }
    // The 2 stands for the colon and the terminator: proxy.example with 8080 needs 13 + 4 + 2 = 19
    // bytes.
    if (v.host.size() + v.port.size() + 2 > size) return -1;
    std::snprintf(buf, size, "%.*s:%.*s", static_cast<int>(v.host.size()), v.host.data(),
                  static_cast<int>(v.port.size()), v.port.data());
    return 1;
}

}  // namespace limit
