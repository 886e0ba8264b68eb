// SPDX-License-Identifier: MIT
// The strict limit of a URL resolution: a plain function that answers as the
// library does for an address literal with the least that the answer
// needs.  It reads the cache once and passes over it once, asks the
// resolver, replays the decision's steps that can fail (the module probe,
// the device list opened, the socket), and for a public address learns the
// addresses with their netmasks in one SIOCGIFCONF with a netmask request
// per address (up to 16) or one address dump, asking only the devices of a
// matching subnet.  Every figure's "÷ limit" is read against it.
#ifndef VELKPROXY_BENCH_LIMIT_H
#define VELKPROXY_BENCH_LIMIT_H

#include <cstddef>

namespace limit {

// VELKProxyGetAddrByUrl's answer for `url` into `buf`: 1, 0 or -1.
int Url(const char *url, char *buf, std::size_t size) noexcept;

}  // namespace limit

#endif
