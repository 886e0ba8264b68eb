// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "failing_alloc.h"
#include "velkproxy.h"

TEST(IsPrivateIPV4, AnswersZeroWhenItsCopyCannotBeMade) {
    int answer = -1;
    long runs = failing_alloc::ForEachFailure(
        false, failing_alloc::NoPreparation, [&] { answer = IsPrivateIPV4("10.0.0.1"); },
        [&](long n, long) {
            SCOPED_TRACE(n);
            // The copy is the only allocation: the first run fails it.
            EXPECT_EQ(answer, n == 1 ? 0 : 1);
        });
    EXPECT_EQ(runs, 2);
}
