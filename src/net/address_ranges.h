// SPDX-License-Identifier: MIT
// Address texts in network form, shared by the address tests.
#ifndef VELKPROXY_NET_ADDRESS_RANGES_H
#define VELKPROXY_NET_ADDRESS_RANGES_H

#include <netinet/in.h>

#include "base/result.h"

namespace velk::net {

// Converts `text` into network form, IPv4 tried first: kOk with `family` set
// to AF_INET (`v4`, 4 bytes written) or AF_INET6 (`v6`, 16 bytes written);
// kFailed for any null argument or a text of neither family, `family` then
// unchanged.
Result ParseIPAddr(const char *text, int *family, unsigned char *v4, unsigned char *v6) noexcept;

// IsSameSubnet's rule for two IPv4 addresses and a mask in network form.
bool SameSubnetV4(const in_addr &a, const in_addr &b, const in_addr &mask) noexcept;

// IsPrivateIPV4's test on a text that the caller owns and may lose: the
// pieces are cut in place at their dots.  The IPv4 rows of
// net/bypass_rules.h, by the first two numbers.
bool InPrivateRange(char *text) noexcept;
// The same test on an address in network form, as its dotted-decimal text
// would give it.
bool InPrivateRange(const in_addr &address) noexcept;

// Whether an IPv6 address lies in an IPv6 row of net/bypass_rules.h.
bool InBypassRangeV6(const in6_addr &address) noexcept;

}  // namespace velk::net

#endif
