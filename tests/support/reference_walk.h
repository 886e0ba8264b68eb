// SPDX-License-Identifier: MIT
// The bypass decision's walk as it reads without shortcuts, over records
// that a whole listing filled: the yardstick of the decision's fast path.
#ifndef VELKPROXY_TESTS_REFERENCE_WALK_H
#define VELKPROXY_TESTS_REFERENCE_WALK_H

#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cstring>

#include "velkproxy.h"
#include "velkproxy_bypass_rules.h"

namespace reference {

// The text that the decision tests for an entry: an IPv4 address, an
// IPv4-mapped IPv6 one as its IPv4 address, another IPv6 one as itself.
// False for another family.
inline bool TestedText(const addrinfo *ai, char (&text)[64], bool &v4) {
    if (ai->ai_family == AF_INET) {
        v4 = true;
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(ai->ai_addr)->sin_addr, text,
                  sizeof text);
        return true;
    }
    if (ai->ai_family != AF_INET6) return false;
    const in6_addr &v6 = reinterpret_cast<const sockaddr_in6 *>(ai->ai_addr)->sin6_addr;
    v4 = IN6_IS_ADDR_V4MAPPED(&v6);
    if (v4)
        inet_ntop(AF_INET, v6.s6_addr + 12, text, sizeof text);
    else
        inet_ntop(AF_INET6, &v6, text, sizeof text);
    return true;
}

// Whether the text of an entry decides without the interfaces: IPv4 by
// IsPrivateIPV4, IPv6 by the bypass rules' rows through IsSameSubnetV6.
inline bool LocalText(const char *text, bool v4) {
    if (v4) return IsPrivateIPV4(text) != 0;
    unsigned char address[16];
    if (inet_pton(AF_INET6, text, address) != 1) return false;
    for (const velk_bypass_range &range : velk_bypass_ranges) {
        if (range.family != AF_INET6) continue;
        unsigned char mask[16] = {};
        for (int i = 0; i < range.prefix; ++i)
            mask[i / 8] |= static_cast<unsigned char>(0x80 >> (i % 8));
        if (IsSameSubnetV6(address, range.bytes, mask) != 0) return true;
    }
    return false;
}

// The walk over `count` records of a zeroed array that the listing filled
// (count -1: the listing failed): every address against the ranges and
// every record that is up and running.
inline int Walk(const addrinfo *answers, const InterfaceInfo *records, int count) {
    if (count < 0) return -1;
    char text[64];
    bool v4 = false;
    for (const addrinfo *ai = answers; ai != nullptr; ai = ai->ai_next) {
        if (!TestedText(ai, text, v4)) return -1;
        if (LocalText(text, v4)) return 0;
        for (int i = 0; i < count; ++i) {
            const InterfaceInfo &info = records[i];
            if (velk_interface_running(&info) &&
                IsSameSubnet(text, info.szAddr, info.szNetmask) != 0)
                return 0;
        }
    }
    return 1;
}

// The decision for the literal or name `host` as it reads without
// shortcuts, on this machine: resolved as the decision resolves, the whole
// listing into 32 zeroed records, the walk.  -2 when it does not resolve.
inline int ForHost(const char *host) {
    addrinfo hints{};
    hints.ai_flags = AI_PASSIVE;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *list = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &list) != 0) return -2;
    InterfaceInfo records[32];
    std::memset(records, 0, sizeof records);
    int answer = Walk(list, records, GetInterfaceInfo(records, 32, IFLIST_NO_SLAVE));
    freeaddrinfo(list);
    return answer;
}

}  // namespace reference

#endif
