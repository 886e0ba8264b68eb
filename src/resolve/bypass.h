// SPDX-License-Identifier: MIT
// The bypass decision after the resolver has answered, against any kernel.
#ifndef VELKPROXY_RESOLVE_BYPASS_H
#define VELKPROXY_RESOLVE_BYPASS_H

#include <netdb.h>

#include "net/kernel.h"
#include "net/running_subnets.h"
#include "resolve/policy.h"

namespace velk::resolve {

// Walks the resolver's `answers` as the bypass decision does over a listing
// of the interfaces in IFLIST_NO_SLAVE mode into 32 records: 0 for the first
// address that is private, loopback, local or on the subnet of a running
// interface (an IPv4-mapped IPv6 address tested as its IPv4 address), -1
// when the listing fails or an entry of another family comes first, else 1.
// Asks the kernel only what can change that answer.
int DecideBypass(net::Kernel &kernel, const addrinfo *answers) noexcept;

// VELKProxyIsNeedProxy's answer from `policy`, against the interfaces
// that `kept` holds when given, else as the kernel lists them now.
int NeedProxy(const Policy &policy, const char *host, net::RunningSubnets *kept = nullptr) noexcept;

}  // namespace velk::resolve

#endif
