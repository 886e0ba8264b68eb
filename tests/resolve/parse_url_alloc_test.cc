#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "failing_alloc.h"
#include "velkproxy.h"

TEST(ParseUrl, FailsWithoutWritingWhenItsCopyCannotBeMade) {
    constexpr char kSentinel = '\xA5';
    const char url[] = "https://user@10.1.2.3:443/";
    int rc = 0;
    int type = -7;
    char host[64];
    long leaked = 0;
    long runs = failing_alloc::ForEachFailure(
        false,
        [&] {
            type = -7;
            std::memset(host, kSentinel, sizeof host);
            const long live = failing_alloc::LiveBlocks();
            rc = ParseUrl(url, &type, host, sizeof host);
            leaked += failing_alloc::LiveBlocks() - live;
        },
        [&](long n) {
            SCOPED_TRACE(n);
            if (n == 1) {
                EXPECT_EQ(rc, -1);
                EXPECT_EQ(type, -7);
                for (char c : host) ASSERT_EQ(c, kSentinel);
            } else {
                EXPECT_EQ(rc, 0);
                EXPECT_EQ(type, PROXY_TYPE_HTTPS);
                EXPECT_STREQ(host, "10.1.2.3");
            }
        });
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(leaked, 0);
    EXPECT_STREQ(url, "https://user@10.1.2.3:443/");
}
