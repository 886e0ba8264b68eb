// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "failing_alloc.h"
#include "sentinel.h"
#include "velkproxy.h"

// Runs ParseUrl under an allocator that refuses one allocation at a time, showing that without its
// copy of the URL it returns -1 before storing the type or the host.
TEST(ParseUrl, FailsWithoutWritingWhenItsCopyCannotBeMade) {
    const char url[] = "https://user@10.1.2.3:443/";
    int rc = 0;
    int type = -7;
    sentinel::Buffer host(64);
    // Type and host are reset before every run, so a write from one run cannot pass for the next
    // one's.
    long runs = failing_alloc::ForEachFailure(
        false, [&] { type = -7, host.Refill(); },
        [&] { rc = ParseUrl(url, &type, host.data(), host.size()); },
        [&](long n, long) {
            SCOPED_TRACE(n);
            if (n == 1) {
                EXPECT_EQ(rc, -1);
                EXPECT_EQ(type, -7);
                EXPECT_TRUE(host.Untouched());
            } else {
                EXPECT_EQ(rc, 0);
                EXPECT_EQ(type, PROXY_TYPE_HTTPS);
                EXPECT_TRUE(host.Holds("10.1.2.3"));
            }
        });
    EXPECT_EQ(runs, 2);
    EXPECT_STREQ(url, "https://user@10.1.2.3:443/");
}
