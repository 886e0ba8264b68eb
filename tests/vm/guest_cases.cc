// SPDX-License-Identifier: MIT
// The bond and VLAN cases of GetInterfaceInfo against a kernel that has the
// VLAN, bonding and dummy drivers: run inside the test virtual machine (see
// run-vm-test), never on the build machine.
#include <net/if.h>
#include <netdb.h>
#include <sched.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mounts.h"
#include "reference_walk.h"
#include "run_ip.h"
#include "velkproxy.h"

namespace {

using Names = std::vector<std::string>;

// The modes that name neither master nor slave: numbers without a meaning of their own, down to
// the limits of int, must list the same as IFLIST_ALL.
const int kAllModes[] = {IFLIST_ALL, 5, -1, INT_MIN, INT_MAX};

// Each test in a network namespace and sysfs of its own.
class RealKernel : public ::testing::Test {
protected:
    void SetUp() override {
        // The modules are looked for first, in the guest's own /sys, so that a guest without the
        // drivers fails with a clear message.
        ASSERT_TRUE(IsDir("/sys/module/8021q")) << "the guest did not load 8021q";
        ASSERT_TRUE(IsDir("/sys/module/bonding")) << "the guest did not load bonding";
        ASSERT_EQ(::unshare(CLONE_NEWNET), 0) << std::strerror(errno);
        // A sysfs mount shows the network devices of the namespace it was mounted from, so it has
        // to follow the unshare; the old mount would still show the guest's devices.
        ASSERT_TRUE(mounts_.Mount("sysfs", "/sys", "sysfs"));
        // The loopback of a new namespace starts down. It is brought up as on a usual machine, yet
        // none of the lists expected below contains it.
        ASSERT_TRUE(Ip("link set lo up"));
    }

    static bool IsDir(const char *path) {
        struct stat st;
        return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
    }

    static ::testing::AssertionResult Ip(const std::string &args) { return test_ip::Run(args); }
    static ::testing::AssertionResult Ip(std::initializer_list<std::string> commands) {
        return test_ip::RunAll(commands);
    }
    // Stops at the first command that fails and hands back its result, so that ASSERT_TRUE in the
    // test prints the reason.
    static ::testing::AssertionResult Dummy(std::initializer_list<std::string> names) {
        for (const auto &name : names) {
            auto result = Ip("link add " + name + " type dummy");
            if (!result) return result;
        }
        return ::testing::AssertionSuccess();
    }
    static ::testing::AssertionResult Up(std::initializer_list<std::string> names) {
        for (const auto &name : names) {
            auto result = Ip("link set " + name + " up");
            if (!result) return result;
        }
        return ::testing::AssertionSuccess();
    }
    // The name carries the id: AddVlan("eth0", 10) makes eth0.10.
    static ::testing::AssertionResult AddVlan(const std::string &real, int id) {
        return Ip("link add link " + real + " name " + real + "." + std::to_string(id) +
                  " type vlan id " + std::to_string(id));
    }

    // The VLAN module's entry hidden behind an empty tmpfs.
    void HideVlanModule() { ASSERT_TRUE(mounts_.Mount("tmpfs", "/sys/module", "tmpfs")); }

    // An interface that cannot be read has no flags here. A check that a flag is clear therefore
    // needs an interface known to exist.
    static int Flags(const std::string &name) { return test_ip::Flags(name).value_or(0); }

    // max may not exceed the 32 records of the array. A failed call comes back as the single name
    // "<failed>", which matches no expected list and so shows in the test's message.
    static Names List(int mode, int max = 32) {
        InterfaceInfo list[32];
        std::memset(list, 0, sizeof list);
        int n = GetInterfaceInfo(list, max, mode);
        Names names;
        if (n < 0) return {"<failed>"};
        for (int i = 0; i < n; ++i) names.emplace_back(list[i].szName);
        return names;
    }

protected:
    Mounts mounts_;
};

TEST_F(RealKernel, BondWithTwoSlavesByMode) {
    ASSERT_TRUE(Dummy({"d0", "d1"}));
    // The bonding driver refuses a slave that is up, so the new dummies join while still down and
    // Up comes after.
    ASSERT_TRUE(Ip({"link add bond0 type bond mode active-backup", "link set d0 master bond0",
                    "link set d1 master bond0"}));
    ASSERT_TRUE(Up({"bond0", "d0", "d1"}));
    // The two modes are told apart by these flags, so the test first makes sure that the kernel
    // has set them.
    ASSERT_NE(Flags("bond0") & IFF_MASTER, 0);
    ASSERT_NE(Flags("d0") & IFF_SLAVE, 0);
    ASSERT_NE(Flags("d1") & IFF_SLAVE, 0);

    // The hidden case has to come second, since the tmpfs stays mounted until the end of the test.
    // A bond must give the same answers either way.
    for (bool hidden : {false, true}) {
        SCOPED_TRACE(hidden ? "VLAN module hidden" : "VLAN module present");
        if (hidden) {
            ASSERT_NO_FATAL_FAILURE(HideVlanModule());
        }
        EXPECT_EQ(List(IFLIST_NO_MASTER), (Names{"d0", "d1"}));
        EXPECT_EQ(List(IFLIST_NO_SLAVE), (Names{"bond0"}));
        for (int mode : kAllModes) {
            SCOPED_TRACE(mode);
            // The expected lists are in name order, not in order of creation: bond0 was made last
            // and comes first.
            EXPECT_EQ(List(mode), (Names{"bond0", "d0", "d1"}));
        }
        // A null list asks for the count alone: 1 for bond0, then 2 for its slaves.
        EXPECT_EQ(GetInterfaceInfo(nullptr, 32, IFLIST_NO_SLAVE), 1);
        EXPECT_EQ(GetInterfaceInfo(nullptr, 32, IFLIST_NO_MASTER), 2);
    }
}

TEST_F(RealKernel, VlansOnOneRealDeviceByMode) {
    ASSERT_TRUE(Dummy({"eth0"}));
    ASSERT_TRUE(AddVlan("eth0", 10));
    ASSERT_TRUE(AddVlan("eth0", 20));
    ASSERT_TRUE(Up({"eth0", "eth0.10", "eth0.20"}));

    // Here a VLAN plays the master and its real device the slave, though neither carries the
    // bonding flags.
    EXPECT_EQ(List(IFLIST_NO_MASTER), (Names{"eth0"}));
    EXPECT_EQ(List(IFLIST_NO_SLAVE), (Names{"eth0.10", "eth0.20"}));
    for (int mode : kAllModes) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(List(mode), (Names{"eth0", "eth0.10", "eth0.20"}));
    }
    // Counting removes nothing.
    EXPECT_EQ(GetInterfaceInfo(nullptr, 32, IFLIST_NO_SLAVE), 3);
    // 1 against the 3 above: the VLANs are left out even when counting, while eth0 would be taken
    // out only from a list that was filled.
    EXPECT_EQ(GetInterfaceInfo(nullptr, 32, IFLIST_NO_MASTER), 1);

    // Without the module's entry they are ordinary interfaces.
    ASSERT_NO_FATAL_FAILURE(HideVlanModule());
    for (int mode : {IFLIST_NO_MASTER, IFLIST_NO_SLAVE, IFLIST_ALL, 5}) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(List(mode), (Names{"eth0", "eth0.10", "eth0.20"}));
    }
}

TEST_F(RealKernel, VlanThatIsDownStillRemovesItsRealDevice) {
    ASSERT_TRUE(Dummy({"eth0", "eth1"}));
    ASSERT_TRUE(AddVlan("eth0", 10));
    // A VLAN comes up with its real device; it is taken down after it.
    ASSERT_TRUE(Up({"eth0", "eth1"}));
    ASSERT_TRUE(Ip("link set eth0.10 down"));
    // The VLAN must really be down, or the test would repeat the case where it has a record of its
    // own.
    ASSERT_EQ(Flags("eth0.10") & IFF_UP, 0);
    // eth0.10 is down and has no record, yet it still takes eth0 out of the list, which leaves
    // eth1.
    EXPECT_EQ(List(IFLIST_NO_SLAVE), (Names{"eth1"}));
    EXPECT_EQ(List(IFLIST_ALL), (Names{"eth0", "eth1"}));
}

TEST_F(RealKernel, ThreeVlansDownAgainstTwoRecordsRemoveNothing) {
    ASSERT_TRUE(Dummy({"eth0", "eth1"}));
    for (int id : {10, 20, 30}) ASSERT_TRUE(AddVlan("eth0", id));
    ASSERT_TRUE(Up({"eth0", "eth1"}));
    ASSERT_TRUE(Ip({"link set eth0.10 down", "link set eth0.20 down", "link set eth0.30 down"}));
    // Three VLANs stand against the two records of eth0 and eth1, and eth0 stays; in the test
    // before, one VLAN against the same two records removed it.
    EXPECT_EQ(List(IFLIST_NO_SLAVE), (Names{"eth0", "eth1"}));
}

TEST_F(RealKernel, RemovalAfterMaxCanLeaveFewerThanMax) {
    ASSERT_TRUE(Dummy({"eth0"}));
    ASSERT_TRUE(AddVlan("eth0", 10));
    ASSERT_TRUE(Dummy({"eth1"}));
    ASSERT_TRUE(Up({"eth0", "eth0.10", "eth1"}));
    // With room for 2, the records taken are eth0 and eth0.10. Removing eth0 leaves one, and eth1
    // is not fetched to fill the gap. With room for 3, eth1 is already in the list and two are
    // left.
    EXPECT_EQ(List(IFLIST_NO_SLAVE, 2), (Names{"eth0.10"}));
    EXPECT_EQ(List(IFLIST_NO_SLAVE, 3), (Names{"eth0.10", "eth1"}));
}

TEST_F(RealKernel, VlanOnABond) {
    ASSERT_TRUE(Dummy({"d0", "d1"}));
    ASSERT_TRUE(
        Ip({"link add bond0 type bond", "link set d0 master bond0", "link set d1 master bond0"}));
    ASSERT_TRUE(AddVlan("bond0", 5));
    ASSERT_TRUE(Up({"bond0", "d0", "d1", "bond0.5"}));
    // bond0 is a master to d0 and d1 and a real device to bond0.5. This mode drops the slaves by
    // their flag and bond0 because of its VLAN; the next drops bond0 by its flag and bond0.5 as a
    // VLAN.
    EXPECT_EQ(List(IFLIST_NO_SLAVE), (Names{"bond0.5"}));
    EXPECT_EQ(List(IFLIST_NO_MASTER), (Names{"d0", "d1"}));
    EXPECT_EQ(List(IFLIST_ALL), (Names{"bond0", "bond0.5", "d0", "d1"}));
}

// The bypass decision asks the kernel less than the whole listing: on
// literals it answers as that listing followed by the walk over its
// records, with VLANs, bonds and the module present or hidden.
TEST_F(RealKernel, BypassDecisionAnswersAsTheWholeListing) {
    const struct {
        const char *what;
        std::vector<std::string> commands;
        bool hideModule;
    } shapes[] = {
        {"a VLAN removes its real device",
         {"link add eth0 type dummy", "link add link eth0 name eth0.10 type vlan id 10",
          "addr add 203.0.113.1/24 dev eth0", "addr add 198.51.100.1/24 dev eth0.10",
          "link set eth0 up", "link set eth0.10 up"},
         false},
        {"the same without the module",
         {"link add eth0 type dummy", "link add link eth0 name eth0.10 type vlan id 10",
          "addr add 203.0.113.1/24 dev eth0", "addr add 198.51.100.1/24 dev eth0.10",
          "link set eth0 up", "link set eth0.10 up"},
         true},
        {"three VLANs down against two records",
         {"link add eth0 type dummy", "link add eth1 type dummy",
          "link add link eth0 name eth0.10 type vlan id 10",
          "link add link eth0 name eth0.20 type vlan id 20",
          "link add link eth0 name eth0.30 type vlan id 30", "addr add 203.0.113.1/24 dev eth0",
          "addr add 198.51.100.1/24 dev eth1", "link set eth0 up", "link set eth1 up",
          "link set eth0.10 down", "link set eth0.20 down", "link set eth0.30 down"},
         false},
        {"a bond and its slaves",
         {"link add d0 type dummy", "link add d1 type dummy", "link add bond0 type bond",
          "link set d0 master bond0", "link set d1 master bond0",
          "addr add 198.51.100.1/24 dev bond0", "addr add 203.0.113.1/24 dev d0",
          "link set bond0 up", "link set d0 up", "link set d1 up"},
         false},
        {"a VLAN on a bond, with an alias",
         {"link add d0 type dummy", "link add bond0 type bond", "link set d0 master bond0",
          "link add link bond0 name bond0.5 type vlan id 5", "addr add 203.0.113.1/24 dev bond0.5",
          "addr add 198.51.100.1/24 dev bond0 label bond0:1", "link set bond0 up", "link set d0 up",
          "link set bond0.5 up"},
         false},
    };
    // One host in each of the two networks, one in neither, the first again as an IPv4-mapped IPv6
    // address, and one from a private range that no shape uses.
    const char *const hosts[] = {"203.0.113.50", "198.51.100.7", "192.0.2.1", "::ffff:203.0.113.50",
                                 "10.1.2.3"};
    for (const auto &shape : shapes) {
        SCOPED_TRACE(shape.what);
        // A new namespace for each shape lets the names eth0 and bond0 be used again without
        // deleting anything, and sysfs has to be mounted anew to show it.
        ASSERT_EQ(::unshare(CLONE_NEWNET), 0) << std::strerror(errno);
        ASSERT_TRUE(mounts_.Mount("sysfs", "/sys", "sysfs"));
        if (shape.hideModule) {
            // After the sysfs mount, since the tmpfs must lie on /sys/module of the new one.
            ASSERT_NO_FATAL_FAILURE(HideVlanModule());
        }
        ASSERT_TRUE(Ip("link set lo up"));
        for (const std::string &c : shape.commands) ASSERT_TRUE(Ip(c));
        for (const char *host : hosts) {
            SCOPED_TRACE(host);
            int expected = reference::ForHost(host);
            // -2 is no answer to compare with, so the test stops there instead of holding the
            // library to it.
            ASSERT_NE(expected, -2);
            EXPECT_EQ(VELKProxyIsNeedProxy(host), expected);
        }
        if (shape.hideModule) {
            // Taken away before the next shape mounts its sysfs over /sys, after which this path
            // would lead into the new mount and no longer to the tmpfs.
            ASSERT_TRUE(mounts_.Unmount("/sys/module"));
        }
    }
}

}  // namespace
