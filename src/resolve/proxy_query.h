// SPDX-License-Identifier: MIT
// The address query's answer from one reading of the configuration.
#ifndef VELKPROXY_RESOLVE_PROXY_QUERY_H
#define VELKPROXY_RESOLVE_PROXY_QUERY_H

#include <string_view>

#include "resolve/policy.h"

namespace velk::resolve {

// The proxy that serves `type` by `policy`: 1 with its host and its port
// (the default for an empty one), 0 when there is none (switched off, no
// host), -1 for a type that no proxy serves while the HTTPS one is on.
int ProxyServer(const Policy &policy, int type, std::string_view &host,
                std::string_view &port) noexcept;

// VELKProxyGetAddr's answer from `policy` once `size` is known to be
// positive and `buf` not null.
int AddressAnswer(const Policy &policy, int type, char *buf, int size) noexcept;

}  // namespace velk::resolve

#endif
