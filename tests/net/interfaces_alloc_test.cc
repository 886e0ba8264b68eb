// SPDX-License-Identifier: MIT
// The enumeration never allocates: its tables and buffers live on the stack.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "failing_alloc.h"
#include "fixture.h"
#include "run_ip.h"
#include "velkproxy.h"

namespace {

class InterfacesAlloc : public SandboxTest {};

TEST_F(InterfacesAlloc, MakesNoHeapAllocation) {
    // A dozen records, each with an address, to fill and sort.
    std::string commands;
    for (int i = 0; i < 12; ++i) {
        std::string name = "br" + std::to_string(11 - i);
        commands += "link add " + name + " type bridge\nlink set " + name +
                    " up\naddr add 192.0.2." + std::to_string(i + 1) + "/24 dev " + name + "\n";
    }
    ASSERT_TRUE(test_ip::Batch(commands));
    InterfaceInfo list[32];
    for (int mode : {IFLIST_NO_MASTER, IFLIST_NO_SLAVE, IFLIST_ALL, 0}) {
        SCOPED_TRACE(mode);
        std::memset(list, 0, sizeof list);
        failing_alloc::FailAt(1, true);
        int listed = GetInterfaceInfo(list, 32, mode);
        int counted = GetInterfaceInfo(nullptr, 32, mode);
        EXPECT_EQ(failing_alloc::Disarm(), 0);
        EXPECT_EQ(listed, mode == 0 ? -1 : 12);
        EXPECT_EQ(counted, listed);
        EXPECT_STREQ(list[11].szName, mode == 0 ? "" : "br9");
    }
}

}  // namespace
