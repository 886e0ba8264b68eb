// The enumeration never allocates: its tables and buffers live on the stack.
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "failing_alloc.h"
#include "fixture.h"
#include "velkproxy.h"

namespace {

class InterfacesAlloc : public SandboxTest {};

TEST_F(InterfacesAlloc, MakesNoHeapAllocation) {
    // A dozen records, each with an address, to fill and sort.
    for (int i = 0; i < 12; ++i) {
        std::string name = "br" + std::to_string(11 - i);
        std::string command = "PATH=/usr/sbin:/usr/bin:/sbin:/bin ip link add " + name +
                              " type bridge && PATH=/usr/sbin:/usr/bin:/sbin:/bin ip link set " +
                              name +
                              " up && PATH=/usr/sbin:/usr/bin:/sbin:/bin ip addr add 192.0.2." +
                              std::to_string(i + 1) + "/24 dev " + name;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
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
