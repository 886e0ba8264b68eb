// SPDX-License-Identifier: MIT
// The bypass decision's walk as it reads without shortcuts, over records
// that a whole listing filled: the yardstick of the decision's fast path.
#ifndef VELKPROXY_TESTS_REFERENCE_WALK_H
#define VELKPROXY_TESTS_REFERENCE_WALK_H

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cstring>
#include <string>
#include <vector>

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

// One IPv4 address of this machine: the device's name (its label up to an
// alias's colon), the address and its netmask as texts.
struct Address {
    std::string device, addr, netmask;
};

// The walk over `count` records of a zeroed array that the listing filled
// (count -1: the listing failed): every address against the ranges and
// every record that is up and running, by each of the device's `addresses`
// or, without them, by the record's own.
inline int Walk(const addrinfo *answers, const InterfaceInfo *records, int count,
                const std::vector<Address> *addresses = nullptr) {
    if (count < 0) return -1;
    char text[64];
    bool v4 = false;
    for (const addrinfo *ai = answers; ai != nullptr; ai = ai->ai_next) {
        if (!TestedText(ai, text, v4)) return -1;
        if (LocalText(text, v4)) return 0;
        for (int i = 0; i < count; ++i) {
            const InterfaceInfo &info = records[i];
            if (!velk_interface_running(&info)) continue;
            if (addresses == nullptr) {
                if (IsSameSubnet(text, info.szAddr, info.szNetmask) != 0) return 0;
                continue;
            }
            for (const Address &a : *addresses)
                if (a.device == info.szName &&
                    IsSameSubnet(text, a.addr.c_str(), a.netmask.c_str()) != 0)
                    return 0;
        }
    }
    return 1;
}

// Every IPv4 address of this network namespace, as getifaddrs(3) lists them.
inline std::vector<Address> MachineAddresses() {
    std::vector<Address> out;
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) return out;
    for (const ifaddrs *a = list; a != nullptr; a = a->ifa_next) {
        if (a->ifa_addr == nullptr || a->ifa_netmask == nullptr ||
            a->ifa_addr->sa_family != AF_INET)
            continue;
        char addr[INET_ADDRSTRLEN], mask[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(a->ifa_addr)->sin_addr, addr,
                  sizeof addr);
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(a->ifa_netmask)->sin_addr, mask,
                  sizeof mask);
        std::string name = a->ifa_name;
        out.push_back({name.substr(0, name.find(':')), addr, mask});
    }
    freeifaddrs(list);
    return out;
}

// The decision for the literal or name `host` as it reads without
// shortcuts, on this machine: resolved as the decision resolves, the whole
// listing into 32 zeroed records, the walk by every address of each
// device.  -2 when it does not resolve.
inline int ForHost(const char *host) {
    addrinfo hints{};
    hints.ai_flags = AI_PASSIVE;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *list = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &list) != 0) return -2;
    InterfaceInfo records[32];
    std::memset(records, 0, sizeof records);
    const int count = GetInterfaceInfo(records, 32, IFLIST_NO_SLAVE);
    const std::vector<Address> addresses = MachineAddresses();
    int answer = Walk(list, records, count, &addresses);
    freeaddrinfo(list);
    return answer;
}

}  // namespace reference

#endif
