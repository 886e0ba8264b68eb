// SPDX-License-Identifier: MIT
#include "net/running_subnets.h"

#include <arpa/inet.h>

#include "net/bypass_rules.h"
#include "velkproxy.h"

namespace velk::net {

Result RunningSubnets::Update() noexcept {
    // Asked first: the watch is subscribed before the listing starts.
    if (!watch_.Changed() && kept_) return Result::kOk;
    kept_ = false;
    count_ = 0;
    InterfaceInfo records[kMaxNames] = {};
    const int listed = EnumerateInterfaces(kernel_, records, kMaxNames, IFLIST_NO_SLAVE);
    if (listed < 0) return Result::kFailed;
    for (int i = 0; i < listed; ++i) {
        const InterfaceInfo &rec = records[i];
        if (velk_interface_running(&rec) == 0) continue;
        // A record without an address or a netmask has no subnet to be on:
        // the decision's requests would not both answer.
        Subnet &s = subnets_[count_];
        if (rec.szAddr[0] == '\0' || rec.szNetmask[0] == '\0' ||
            ::inet_pton(AF_INET, rec.szAddr, &s.addr) != 1 ||
            ::inet_pton(AF_INET, rec.szNetmask, &s.mask) != 1)
            continue;
        ++count_;
    }
    kept_ = true;
    return Result::kOk;
}

bool RunningSubnets::AnyOnSubnet(const SubnetTest &test) const noexcept {
    for (int i = 0; i < count_; ++i)
        if (test.OnSubnet(subnets_[i].addr, subnets_[i].mask)) return true;
    return false;
}

}  // namespace velk::net
