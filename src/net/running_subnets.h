// SPDX-License-Identifier: MIT
// The subnets of the interfaces that the bypass decision counts, from one
// listing kept until the kernel announces a change.
#ifndef VELKPROXY_NET_RUNNING_SUBNETS_H
#define VELKPROXY_NET_RUNNING_SUBNETS_H

#include <netinet/in.h>

#include "base/result.h"
#include "net/address_table.h"
#include "net/interfaces.h"
#include "net/kernel.h"
#include "net/link_watch.h"

namespace velk::net {

class RunningSubnets {
public:
    explicit RunningSubnets(Kernel &kernel) noexcept : kernel_(kernel), watch_(kernel) {}

    // Brings the kept listing up to date: listed again (in IFLIST_NO_SLAVE
    // mode into kMaxNames records, as the decision lists) when the watch
    // saw a change or none was kept.  kFailed, with the call's reason
    // noted, when that listing fails; nothing is kept then.
    Result Update() noexcept;

    // Whether `test` finds an address on the subnet of a kept interface
    // that is up and running.  After an Update that answered kOk.
    bool AnyOnSubnet(const SubnetTest &test) const noexcept;

private:
    struct Subnet {
        in_addr addr, mask;
    };
    Kernel &kernel_;
    LinkWatch watch_;
    bool kept_ = false;
    int count_ = 0;
    Subnet subnets_[kMaxNames] = {};
};

}  // namespace velk::net

#endif
