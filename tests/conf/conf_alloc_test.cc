// SPDX-License-Identifier: MIT
// The reader under allocation failure: each allocation failed in turn, once
// and from then on.
#include <string>

#include <gtest/gtest.h>

#include "failing_alloc.h"
#include "fixture.h"
#include "velkproxy.h"

namespace {

constexpr char kText[] = "http_host=proxy\nhttp_port=3128\nproxy_enabled=yes\nother=x\n";

size_t Length(const ConfKV *list) {
    size_t n = 0;
    for (; list != nullptr; list = list->pNext) ++n;
    return n;
}

class ConfAllocTest : public SandboxTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ConfAllocTest, ReadGivesTheWholeListOrNullAndLeaksNothing) {
    const bool sticky = GetParam();
    WriteConf(kText);
    for (bool cached : {true, false}) {
        SCOPED_TRACE(cached ? "cache present" : "cache rebuilt");
        ConfKV *list = nullptr;
        long runs = failing_alloc::ForEachFailure(
            sticky,
            [&] {
                if (!cached) sandbox::RemoveAll(kCache);
            },
            [&] { list = ConfFile2List(kConf); },
            [&](long n, long) {
                size_t length = Length(list);
                ConfListFree(list);
                // Never a partial list: all four nodes, or none.
                EXPECT_TRUE(length == 0 || length == 4) << "allocation " << n << ": " << length;
            });
        EXPECT_GT(runs, 1);
        // Once the fault is gone, the next read returns what the file holds.
        list = ConfFile2List(kConf);
        EXPECT_EQ(Length(list), 4u);
        ConfListFree(list);
    }
}

INSTANTIATE_TEST_SUITE_P(OnceAndFromThenOn, ConfAllocTest, ::testing::Bool());

}  // namespace
