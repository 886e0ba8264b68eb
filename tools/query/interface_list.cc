// SPDX-License-Identifier: MIT
#include "query/interface_list.h"

#include <arpa/inet.h>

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
    for (int i = 0; i < count; ++i) {
        const InterfaceInfo &rec = list[i];
        // The same records the bypass decision passes over.
        if (!velk_interface_running(&rec)) continue;
        RunningSubnet subnet{Field(rec.szName, sizeof rec.szName),
                             Field(rec.szNetmask, sizeof rec.szNetmask),
                             {},
                             {}};
        if (inet_pton(AF_INET, Field(rec.szAddr, sizeof rec.szAddr).c_str(), &subnet.address) !=
                1 ||
            inet_pton(AF_INET, subnet.mask_text.c_str(), &subnet.mask) != 1)
            continue;
        out.push_back(std::move(subnet));
    }
    return true;
}

}  // namespace velkcli
