// SPDX-License-Identifier: MIT
/* The bypass rules, as data: the address ranges that the bypass decision
 * reaches directly without looking at the interfaces, the texts that name
 * this machine, and the test of an interface whose subnet it reaches.  The
 * decision, IsPrivateIPV4, env's no_proxy, the auto-config file and the
 * tests' reference walk all read these rows; the command and the tests get
 * this file as velkproxy_bypass_rules.h.  C and C++ alike. */
#ifndef VELKPROXY_NET_BYPASS_RULES_H
#define VELKPROXY_NET_BYPASS_RULES_H

#include <net/if.h>
#include <sys/socket.h>

#include "velkproxy.h"

#ifdef __cplusplus
#define VELK_BYPASS_TABLE inline constexpr
#else
#define VELK_BYPASS_TABLE static const
#endif

/* An address range: `prefix` leading bits of `bytes` (4 for AF_INET, 16 for
 * AF_INET6); the bits after the prefix are 0. */
struct velk_bypass_range {
    int family;
    unsigned char bytes[16];
    int prefix;
};

/* IPv4 rows come first.  IsPrivateIPV4 reads only the first two numbers of
 * a text, so an IPv4 prefix is at most 16 bits.  An IPv4-mapped IPv6
 * address is tested as the IPv4 address it holds. */
/* One rule a row. */
/* clang-format off */
VELK_BYPASS_TABLE struct velk_bypass_range velk_bypass_ranges[] = {
    {AF_INET, {10}, 8},
    {AF_INET, {127}, 8},
    {AF_INET, {169, 254}, 16},
    {AF_INET, {172, 16}, 12},
    {AF_INET, {192, 168}, 16},
    {AF_INET6, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 128},
    {AF_INET6, {0xfc}, 6},
};
/* clang-format on */

/* Texts that name this machine, for programs that compare a host text
 * without resolving it; the decision finds them through the ranges. */
VELK_BYPASS_TABLE const char *velk_bypass_literals[] = {"localhost", "127.0.0.1"};

#define VELK_BYPASS_RANGE_COUNT (sizeof velk_bypass_ranges / sizeof velk_bypass_ranges[0])
#define VELK_BYPASS_LITERAL_COUNT (sizeof velk_bypass_literals / sizeof velk_bypass_literals[0])

/* A listed interface whose subnet the decision reaches directly: up, with
 * a carrier. */
static inline int velk_interface_running(const InterfaceInfo *rec) {
    return (rec->ifFlags & IFF_UP) != 0 && rec->linkStatus != 0;
}

/* Whether `bytes` (4 or 16 of `family`) lie in `range`. */
static inline int velk_in_bypass_range(const struct velk_bypass_range *range, int family,
                                       const unsigned char *bytes) {
    int bit;
    if (range->family != family) return 0;
    for (bit = 0; bit < range->prefix; bit += 8) {
        int left = range->prefix - bit;
        unsigned mask = left >= 8 ? 0xffu : (0xffu << (8 - left)) & 0xffu;
        if ((bytes[bit / 8] & mask) != range->bytes[bit / 8]) return 0;
    }
    return 1;
}

#undef VELK_BYPASS_TABLE

#endif
