// SPDX-License-Identifier: MIT
#include "query/interface_list.h"

#include <arpa/inet.h>
#include <ifaddrs.h>

#include <cstring>

#include "cli/output.h"
#include "velkproxy.h"
#include "velkproxy_bypass_rules.h"

namespace velkcli {

std::string Field(const char *text, std::size_t size) {
    return std::string(text, ::strnlen(text, size));
}

bool RunningSubnets(const char *verb, std::vector<RunningSubnet> &out) {
    InterfaceInfo list[kMaxInterfaces];
    std::memset(list, 0, sizeof list);
    int count = GetInterfaceInfo(list, kMaxInterfaces, IFLIST_NO_SLAVE);
    if (count < 0) {
        Say("%s: cannot list the network interfaces", verb);
        return false;
    }
    // Every IPv4 address of a listed interface counts for the decision, by
    // the device that its label names (an alias's up to its colon); without
    // the kernel's list of them, the record's own address.
    ifaddrs *all = nullptr;
    const bool listed = ::getifaddrs(&all) == 0;
    for (int i = 0; i < count; ++i) {
        const InterfaceInfo &rec = list[i];
        // The same records the bypass decision passes over.
        if (!velk_interface_running(&rec)) continue;
        const std::string name = Field(rec.szName, sizeof rec.szName);
        auto add = [&](const std::string &addr, const std::string &mask) {
            RunningSubnet subnet{name, mask, {}, {}};
            if (inet_pton(AF_INET, addr.c_str(), &subnet.address) != 1 ||
                inet_pton(AF_INET, mask.c_str(), &subnet.mask) != 1)
                return;
            out.push_back(std::move(subnet));
        };
        if (!listed) {
            add(Field(rec.szAddr, sizeof rec.szAddr), Field(rec.szNetmask, sizeof rec.szNetmask));
            continue;
        }
        for (const ifaddrs *a = all; a != nullptr; a = a->ifa_next) {
            if (a->ifa_addr == nullptr || a->ifa_netmask == nullptr ||
                a->ifa_addr->sa_family != AF_INET)
                continue;
            const std::string label = a->ifa_name;
            if (label.substr(0, label.find(':')) != name) continue;
            char addr[INET_ADDRSTRLEN] = "", mask[INET_ADDRSTRLEN] = "";
            inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(a->ifa_addr)->sin_addr, addr,
                      sizeof addr);
            inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(a->ifa_netmask)->sin_addr,
                      mask, sizeof mask);
            add(addr, mask);
        }
    }
    if (listed) ::freeifaddrs(all);
    return true;
}

}  // namespace velkcli
