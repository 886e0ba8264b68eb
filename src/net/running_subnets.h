// SPDX-License-Identifier: MIT
// The subnets of the interfaces that the bypass decision counts, from one
// listing kept until the kernel announces a change.
#ifndef VELKPROXY_NET_RUNNING_SUBNETS_H
#define VELKPROXY_NET_RUNNING_SUBNETS_H

#include <netinet/in.h>

#include <cstdlib>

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
    // that is up and running: any of its IPv4 addresses.  After an Update
    // that answered kOk.
    bool AnyOnSubnet(const SubnetTest &test) const noexcept;

    RunningSubnets(const RunningSubnets &) = delete;
    RunningSubnets &operator=(const RunningSubnets &) = delete;
    ~RunningSubnets() { std::free(subnets_); }

private:
    // Room for `count` subnets; false when it cannot be had.
    bool Reserve(int count) noexcept;

    struct Subnet {
        in_addr addr, mask;
    };
    Kernel &kernel_;
    LinkWatch watch_;
    bool kept_ = false;
    // Every IPv4 address of the running interfaces, on the C heap: an
    // interface may hold any number.
    Subnet *subnets_ = nullptr;
    int count_ = 0;
    int capacity_ = 0;
};

}  // namespace velk::net

#endif
