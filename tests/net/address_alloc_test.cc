#include <gtest/gtest.h>

#include "failing_alloc.h"
#include "velkproxy.h"

TEST(IsPrivateIPV4, AnswersZeroWhenItsCopyCannotBeMade) {
    int answer = -1;
    long leaked = 0;
    long runs = failing_alloc::ForEachFailure(
        false,
        [&] {
            const long live = failing_alloc::LiveBlocks();
            answer = IsPrivateIPV4("10.0.0.1");
            leaked += failing_alloc::LiveBlocks() - live;
        },
        [&](long n) {
            SCOPED_TRACE(n);
            // The copy is the only allocation: the first run fails it.
            EXPECT_EQ(answer, n == 1 ? 0 : 1);
        });
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(leaked, 0);
}
