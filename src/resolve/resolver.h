// SPDX-License-Identifier: MIT
// The decision handle: the configuration as read and the interfaces as
// listed, each kept until what they came from changed.
#ifndef VELKPROXY_RESOLVE_RESOLVER_H
#define VELKPROXY_RESOLVE_RESOLVER_H

#include "net/kernel.h"
#include "net/running_subnets.h"
#include "record/reading.h"
#include "resolve/policy.h"
#include "velkproxy.h"

struct VELK_PROXY_RESOLVER {
public:
    VELK_PROXY_RESOLVER() noexcept : interfaces_(velk::net::RealKernel()) {}
    VELK_PROXY_RESOLVER(const VELK_PROXY_RESOLVER &) = delete;
    VELK_PROXY_RESOLVER &operator=(const VELK_PROXY_RESOLVER &) = delete;

    // The policy that a reading now would give: the kept one while what it
    // was read from is unchanged, else read again as a query reads it.
    // Null with the reason noted when that reading fails.
    const velk::resolve::Policy *Load() noexcept;

    velk::net::RunningSubnets &Interfaces() noexcept { return interfaces_; }

private:
    velk::resolve::Policy policy_;
    velk::conf::CacheKeep keep_;
    velk::net::RunningSubnets interfaces_;
};

#endif
