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
        long runs = 0;
        for (bool reached = true; reached; ++runs) {
            if (!cached) sandbox::RemoveAll(kCache);
            long before = failing_alloc::LiveBlocks();
            ConfKV *list = nullptr;
            reached =
                failing_alloc::RunFailing(runs + 1, sticky, [&] { list = ConfFile2List(kConf); });
            size_t n = Length(list);
            ConfListFree(list);
            // Never a partial list: all four nodes, or none.
            EXPECT_TRUE(n == 0 || n == 4) << "allocation " << runs + 1 << ": " << n;
            EXPECT_EQ(failing_alloc::LiveBlocks(), before) << "allocation " << runs + 1;
        }
        EXPECT_GT(runs, 1);
        // Once the fault is gone, the next read returns what the file holds.
        ConfKV *list = ConfFile2List(kConf);
        EXPECT_EQ(Length(list), 4u);
        ConfListFree(list);
    }
}

INSTANTIATE_TEST_SUITE_P(OnceAndFromThenOn, ConfAllocTest, ::testing::Bool());

}  // namespace
