/* SPDX-License-Identifier: MIT */
/* Compiled, never run: the bypass rules' header is valid C99 (with the
 * interface flags, which strict C99 leaves out of <net/if.h>). */
#define _DEFAULT_SOURCE
#include "velkproxy_bypass_rules.h"

int velkproxy_bypass_rules_loopback(void);
int velkproxy_bypass_rules_loopback(void) {
    static const unsigned char loopback[4] = {127, 0, 0, 1};
    return velk_in_bypass_range(&velk_bypass_ranges[1], AF_INET, loopback) +
           (int)VELK_BYPASS_LITERAL_COUNT;
}
