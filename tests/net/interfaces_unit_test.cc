// SPDX-License-Identifier: MIT
// The enumeration's algorithm against a simulated kernel: bonds, VLANs and
// device lists that the test machine's kernel cannot show.
#include <climits>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_kernel.h"
#include "net/interfaces.h"
#include "sentinel.h"
#include "velkproxy.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using Names = std::vector<std::string>;

// A bond and its ports are told apart by the flags word alone. Both constants add the role bit to
// kUp so that the up test passes and the mode is the only thing that decides whether the device is
// listed.
constexpr short kMasterUp = fake::kUp | IFF_MASTER;
constexpr short kSlaveUp = fake::kUp | IFF_SLAVE;

// What one call gave back. After a failed call `result` is -1 and both vectors stay empty, so a
// test that compares names only can't tell failure from an empty list and has to look at `result`
// as well.
struct Listing {
    int result = -1;
    std::vector<InterfaceInfo> records;  // the first `result` records
    Names names;
};

// Runs the enumeration with a zeroed array of `max` records and one guard
// record behind it, and checks what every call must leave behind.
Listing Enumerate(fake::Kernel &kernel, int mode, int max = 32) {
    // A negative max is clamped to zero before the cast, because it would otherwise turn into a
    // huge size. With max 0 the array holds the guard alone, so even a single written record
    // shows.
    std::vector<InterfaceInfo> array(static_cast<std::size_t>(std::max(max, 0)) + 1);
    std::memset(array.data(), 0, array.size() * sizeof(InterfaceInfo));
    InterfaceInfo &guard = array.back();
    // The fill comes after the memset, which also covers the guard's bytes. The reference stays
    // valid because the vector is not resized afterwards.
    sentinel::Fill(guard);

    Listing out;
    out.result = velk::net::EnumerateInterfaces(kernel, array.data(), max, mode);
    EXPECT_TRUE(sentinel::Untouched(guard)) << "a record past max was written";
    EXPECT_FALSE(kernel.listOpen) << "device list left open";
    EXPECT_FALSE(kernel.socketOpen) << "socket left open";
    EXPECT_FALSE(kernel.bothOpenSeen) << "device list and socket open at once";
    EXPECT_FALSE(kernel.badClose);
    // With a result of -1 or 0 the loop body does not run.
    for (int i = 0; i < out.result; ++i) {
        out.records.push_back(array[static_cast<std::size_t>(i)]);
        out.names.emplace_back(array[static_cast<std::size_t>(i)].szName);
    }
    return out;
}

// Passes a null list, which asks for the number of records only; max still caps that number. The
// checks on the kernel's open and close state match those in Enumerate.
int Count(fake::Kernel &kernel, int mode, int max = 32) {
    int result = velk::net::EnumerateInterfaces(kernel, nullptr, max, mode);
    EXPECT_FALSE(kernel.listOpen || kernel.socketOpen || kernel.bothOpenSeen || kernel.badClose);
    return result;
}

using fake::Vlan;

// Changes the flags and leaves the device's other fields at their defaults, so a test built on it
// varies one thing.
fake::Device WithFlags(short flags) {
    fake::Device d;
    d.flags = flags;
    return d;
}

// Modes that apply neither bond nor VLAN filtering. 5, -1 and the two extremes are accepted and
// act like IFLIST_ALL; 0 and 4 are missing because the enumeration refuses them.
const int kOtherModes[] = {IFLIST_ALL, 5, -1, INT_MAX, INT_MIN};

// NO_MASTER keeps the ports and drops the bond, NO_SLAVE does the reverse. The outer loop shows
// that this filtering does not depend on the VLAN module being there.
TEST(EnumerateSimulated, BondWithTwoSlavesByMode) {
    for (bool vlanModule : {false, true}) {
        fake::Kernel kernel;
        kernel.moduleError = vlanModule ? 0 : ENOENT;
        // The bond stands between its ports in the device list, so the expected order bond0, eth0,
        // eth1 can only come from sorting.
        kernel.AddAll({{"eth0", WithFlags(kSlaveUp)},
                       {"bond0", WithFlags(kMasterUp)},
                       {"eth1", WithFlags(kSlaveUp)}});
        SCOPED_TRACE(vlanModule ? "VLAN module present" : "VLAN module absent");
        EXPECT_EQ(Enumerate(kernel, IFLIST_NO_MASTER).names, (Names{"eth0", "eth1"}));
        EXPECT_EQ(Enumerate(kernel, IFLIST_NO_SLAVE).names, (Names{"bond0"}));
        for (int mode : kOtherModes) {
            SCOPED_TRACE(mode);
            EXPECT_EQ(Enumerate(kernel, mode).names, (Names{"bond0", "eth0", "eth1"}));
        }
    }
}

// For VLANs the real device plays the part of the slave: NO_SLAVE keeps the VLANs and drops eth0,
// NO_MASTER drops the VLANs and keeps eth0.
TEST(EnumerateSimulated, VlansOnOneRealDeviceByMode) {
    struct Row {
        int mode;
        Names withModule;
    } rows[] = {
        {IFLIST_NO_MASTER, {"eth0"}},
        {IFLIST_NO_SLAVE, {"eth0.10", "eth0.20"}},
        {IFLIST_ALL, {"eth0", "eth0.10", "eth0.20"}},
        {5, {"eth0", "eth0.10", "eth0.20"}},
        {-1, {"eth0", "eth0.10", "eth0.20"}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.mode);
        fake::Kernel kernel;
        // One VLAN is listed before eth0 and one after it, so the removal of eth0 must work
        // whichever comes first.
        kernel.AddAll({{"eth0.10", Vlan("eth0")}, {"eth0", {}}, {"eth0.20", Vlan("eth0")}});
        EXPECT_EQ(Enumerate(kernel, row.mode).names, row.withModule);

        // Without the module the VLAN request is never made and VLANs are
        // ordinary interfaces.
        fake::Kernel plain;
        plain.moduleError = ENOENT;
        plain.AddAll({{"eth0.10", Vlan("eth0")}, {"eth0", {}}, {"eth0.20", Vlan("eth0")}});
        EXPECT_EQ(Enumerate(plain, row.mode).names, (Names{"eth0", "eth0.10", "eth0.20"}));
        EXPECT_THAT(plain.vlanQueries, IsEmpty());
    }
}

// In NO_SLAVE mode the name of the real device is taken from a VLAN before the VLAN's own up state
// matters. eth0.10 is down and gets no record, yet eth0 still goes and only eth1 is left.
TEST(EnumerateSimulated, VlanThatIsDownStillRemovesItsRealDevice) {
    fake::Kernel kernel;
    kernel.AddAll({{"eth0", {}}, {"eth0.10", Vlan("eth0", fake::kDown)}, {"eth1", {}}});
    EXPECT_EQ(Enumerate(kernel, IFLIST_NO_SLAVE).names, (Names{"eth1"}));
    // Not in the other modes, where it is neither listed nor removing.
    EXPECT_EQ(Enumerate(kernel, IFLIST_ALL).names, (Names{"eth0", "eth1"}));
    EXPECT_EQ(Enumerate(kernel, IFLIST_NO_MASTER).names, (Names{"eth0", "eth1"}));
}

TEST(EnumerateSimulated, MoreRealDeviceNamesThanRecordsRemoveNothing) {
    fake::Kernel kernel;
    // Each VLAN contributes the name eth0, which makes three names against the two records eth1
    // and eth0. InterfaceInfoRemove refuses more names than records, and the enumeration then
    // returns the list unreduced instead of failing.
    kernel.AddAll({{"eth0.10", Vlan("eth0", fake::kDown)},
                   {"eth0.20", Vlan("eth0", fake::kDown)},
                   {"eth0.30", Vlan("eth0", fake::kDown)},
                   {"eth1", {}},
                   {"eth0", {}}});
    EXPECT_EQ(Enumerate(kernel, IFLIST_NO_SLAVE).names, (Names{"eth0", "eth1"}));

    // Two names against two records: both copies are names of eth0, the
    // second finds nothing once the first has removed it.
    fake::Kernel two;
    two.AddAll({{"eth0.10", Vlan("eth0", fake::kDown)},
                {"eth0.20", Vlan("eth0", fake::kDown)},
                {"eth1", {}},
                {"eth0", {}}});
    EXPECT_EQ(Enumerate(two, IFLIST_NO_SLAVE).names, (Names{"eth1"}));
}

// Max limits the records taken before removal. With max 2, eth0 and eth0.10 fill the array, then
// eth0 is removed; eth1 is not fetched to fill the free place, so one record comes back.
TEST(EnumerateSimulated, RemovalAfterMaxCanLeaveFewerThanMax) {
    fake::Kernel kernel;
    kernel.AddAll({{"eth0", {}}, {"eth0.10", Vlan("eth0")}, {"eth1", {}}});
    EXPECT_EQ(Enumerate(kernel, IFLIST_NO_SLAVE, 2).names, (Names{"eth0.10"}));
}

TEST(EnumerateSimulated, NullListCountsWithoutRemoval) {
    fake::Kernel kernel;
    kernel.AddAll({{"eth0.10", Vlan("eth0")}, {"eth0", {}}, {"eth1", WithFlags(fake::kDown)}});
    // eth0.10 and eth0 count and eth1 is down, which gives 2. There are no records to remove from,
    // so a caller that sizes its array by this count may get fewer records back than it counted.
    EXPECT_EQ(Count(kernel, IFLIST_NO_SLAVE), 2);
    EXPECT_EQ(Count(kernel, IFLIST_NO_SLAVE, 1), 1);
    // Skipping a VLAN in NO_MASTER mode happens while devices are gone through, not as a later
    // removal, so it lowers the count too.
    EXPECT_EQ(Count(kernel, IFLIST_NO_MASTER), 1);
    // With a list, the real device goes.
    EXPECT_EQ(Enumerate(kernel, IFLIST_NO_SLAVE).names, (Names{"eth0.10"}));
}

TEST(EnumerateSimulated, FirstMaxInDeviceListOrderThenSorted) {
    fake::Kernel kernel;
    kernel.AddAll({{"zz", {}}, {"down", WithFlags(fake::kDown)}, {"mm", {}}, {"aa", {}}});
    // zz and mm fill the two places, and the down device between them uses none. aa sorts first
    // but is never reached, because sorting starts only once the places are filled.
    EXPECT_EQ(Enumerate(kernel, IFLIST_ALL, 2).names, (Names{"mm", "zz"}));
    EXPECT_EQ(Enumerate(kernel, IFLIST_ALL, 3).names, (Names{"aa", "mm", "zz"}));
    // The flags of the names beyond max are never asked for.
    fake::Kernel asked;
    asked.AddAll({{"a", {}}, {"b", {}}, {"c", {}}});
    EXPECT_EQ(Enumerate(asked, IFLIST_ALL, 1).names, (Names{"a"}));
    EXPECT_THAT(asked.flagQueries, ElementsAre("a"));
}

// Zero is a valid max without a shortcut: the list and the socket are opened as usual, so a
// failure there can still be reported, but no device is asked about.
TEST(EnumerateSimulated, MaxZeroStillReadsTheListAndOpensTheSocket) {
    fake::Kernel kernel;
    kernel.AddAll({{"eth0", {}}});
    EXPECT_EQ(Enumerate(kernel, IFLIST_ALL, 0).result, 0);
    EXPECT_EQ(kernel.listOpens, 1);
    EXPECT_EQ(kernel.socketOpens, 1);
    EXPECT_THAT(kernel.flagQueries, IsEmpty());
}

// The checks run in a fixed order: max first, then the module probe, then the mode. A negative max
// therefore leaves no stat call behind, while modes 0 and 4 leave one.
TEST(EnumerateSimulated, RefusedArgumentsFailBeforeTheListIsOpened) {
    struct Row {
        int max, mode;
        bool probed;
    } rows[] = {
        {-1, IFLIST_ALL, false}, {INT_MIN, IFLIST_ALL, false}, {32, 0, true}, {32, 4, true}};
    for (const auto &row : rows) {
        SCOPED_TRACE(::testing::Message() << "max " << row.max << " mode " << row.mode);
        fake::Kernel kernel;
        kernel.AddAll({{"eth0", {}}});
        InterfaceInfo list[1] = {};
        EXPECT_EQ(velk::net::EnumerateInterfaces(kernel, list, row.max, row.mode), -1);
        EXPECT_EQ(kernel.statPaths.size(), row.probed ? 1u : 0u);
        EXPECT_EQ(kernel.listOpens, 0);
        EXPECT_EQ(kernel.socketOpens, 0);
    }
}

// Only two answers count as knowledge: a directory means loaded, ENOENT means not loaded. Any
// other outcome in the table fails the whole enumeration instead of being read as "no VLANs".
TEST(EnumerateSimulated, VlanModuleEntryDecidesBetweenFailureAndVlanRequests) {
    struct Row {
        const char *what;
        int error;
        mode_t type;
        int result;
        bool asksVlan;
    } rows[] = {
        {"directory", 0, S_IFDIR, 2, true},
        {"absent", ENOENT, 0, 2, false},
        {"regular file", 0, S_IFREG, -1, false},
        {"symlink loop", ELOOP, 0, -1, false},
        {"not a directory on the way", ENOTDIR, 0, -1, false},
        {"no permission", EACCES, 0, -1, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        fake::Kernel kernel;
        kernel.moduleError = row.error;
        kernel.moduleMode = row.type;
        kernel.AddAll({{"eth0", {}}, {"eth1", {}}});
        EXPECT_EQ(Enumerate(kernel, IFLIST_ALL).result, row.result);
        EXPECT_THAT(kernel.statPaths, ElementsAre("/sys/module/8021q"));
        // With the module present both devices get a VLAN request, in device list order, even
        // though neither is a VLAN.
        EXPECT_EQ(kernel.vlanQueries, row.asksVlan ? Names({"eth0", "eth1"}) : Names{});
        // The probe comes before the device list, so a failed probe leaves the list unopened.
        EXPECT_EQ(kernel.listOpens, row.result < 0 ? 0 : 1);
    }
}

TEST(IsModuleLoaded, RefusesNamesWithoutAsking) {
    fake::Kernel kernel;
    EXPECT_EQ(velk::net::IsModuleLoaded(kernel, nullptr), -1);
    EXPECT_EQ(velk::net::IsModuleLoaded(kernel, ""), -1);
    // A name that does not fit the 4096-byte path is refused, not cut.
    EXPECT_EQ(velk::net::IsModuleLoaded(kernel, std::string(4090, 'm').c_str()), -1);
    EXPECT_THAT(kernel.statPaths, IsEmpty());
    // The longest name that fits: "/sys/module/" takes 12 bytes, 4083 more make 4095, and the
    // ending NUL fills the 4096th. The name of 4090 would need 4103.
    EXPECT_EQ(velk::net::IsModuleLoaded(kernel, std::string(4083, 'm').c_str()), 1);
    EXPECT_EQ(kernel.statPaths.size(), 1u);
}

// The names with a flag under test also carry IFF_UP and IFF_RUNNING, so being down can't be what
// excludes them. br0 shows that the bridge itself stays while its port goes, in each of the four
// modes.
TEST(EnumerateSimulated, FlagTestsLeaveOutDownLoopbackPointToPointAndBridgePorts) {
    fake::Kernel kernel;
    fake::Device port;
    port.bridgePort = true;
    kernel.AddAll({{"lo", WithFlags(IFF_UP | IFF_LOOPBACK | IFF_RUNNING)},
                   {"tun0", WithFlags(IFF_UP | IFF_POINTOPOINT | IFF_RUNNING)},
                   {"down0", WithFlags(fake::kDown)},
                   {"port0", port},
                   {"br0", {}},
                   {"gone", {}}});
    kernel.devices.erase("gone");  // listed, then vanished: its flags request fails
    for (int mode : {IFLIST_NO_MASTER, IFLIST_NO_SLAVE, IFLIST_ALL, 5}) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(Enumerate(kernel, mode).names, (Names{"br0"}));
    }
    // Being a bridge port is not read from the flags word but from the existence of the brport
    // entry in sysfs.
    EXPECT_THAT(kernel.accessPaths, ::testing::Contains("/sys/class/net/port0/brport"));
}

TEST(EnumerateSimulated, FillsFieldsFromTheAnswersAndKeepsTheCallersBytesOtherwise) {
    fake::Kernel kernel;
    fake::Device full;
    full.flags = static_cast<short>(fake::kUp | 0x8000);  // the word's top bit
    full.hw = std::array<unsigned char, 6>{0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    full.addr = "192.0.2.10";
    // At 15 characters this is the longest dotted IPv4 text, so it also tests the room in the
    // netmask field.
    full.netmask = "255.255.255.255";
    fake::Device bare;
    bare.flags = IFF_UP | IFF_BROADCAST;  // up, not running
    kernel.AddAll({{"full", full}, {"bare", bare}});

    InterfaceInfo list[2];
    // Calls the enumeration directly because Enumerate zeroes its array, and zero bytes could not
    // show whether a field was left alone or cleared.
    sentinel::Fill(list);
    // ASSERT, not EXPECT, because the checks below read both records.
    ASSERT_EQ(velk::net::EnumerateInterfaces(kernel, list, 2, IFLIST_ALL), 2);

    // Sorting puts bare first although it was listed second.
    const InterfaceInfo &b = list[0];
    EXPECT_STREQ(b.szName, "bare");
    EXPECT_EQ(b.linkStatus, 0);
    EXPECT_EQ(b.ifFlags, IFF_UP | IFF_BROADCAST);
    // No hardware address, address or netmask was set for this device, and a missing answer must
    // leave the caller's bytes as they were. A caller that wants empty strings has to clear the
    // array first.
    EXPECT_TRUE(sentinel::Untouched(b.hwAddr));
    EXPECT_TRUE(sentinel::Untouched(b.szAddr));
    EXPECT_TRUE(sentinel::Untouched(b.szNetmask));

    const InterfaceInfo &f = list[1];
    EXPECT_STREQ(f.szName, "full");
    EXPECT_EQ(f.linkStatus, 2);
    EXPECT_EQ(f.ifFlags, static_cast<short>(fake::kUp | 0x8000));
    // ifFlags is a signed short, so a set top bit makes it negative. Code that widens it to int
    // has to expect sign extension.
    EXPECT_LT(f.ifFlags, 0);
    EXPECT_THAT(f.hwAddr, ElementsAre(0x02, 0x11, 0x22, 0x33, 0x44, 0x55));
    EXPECT_STREQ(f.szAddr, "192.0.2.10");
    EXPECT_STREQ(f.szNetmask, "255.255.255.255");

    for (const InterfaceInfo &rec : list) {
        EXPECT_TRUE(sentinel::Untouched(rec.reserved1));
        EXPECT_TRUE(sentinel::Untouched(rec.reserved2));
    }
}

// Max is 40 here, so the limit of 32 names comes from the enumeration itself and not from the
// caller.
TEST(EnumerateSimulated, NamesAfterTheThirtySecondAreIgnored) {
    fake::Kernel kernel;
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i) {
        char name[8];
        // Two digits with a leading zero make byte order equal numeric order, so the expected
        // names need no sorting.
        std::snprintf(name, sizeof name, "d%02d", i);
        names.push_back(name);
        kernel.Add(name);
    }
    // Monitor names are dropped before they take a place.
    names.insert(names.begin(), {"wlan0mon.1", "mon.0"});
    kernel.List(names);
    // Skips the two monitor names and takes d00 to d31. Had the monitor names used places, the
    // result would end at d29.
    Names first32(names.begin() + 2, names.begin() + 34);
    EXPECT_EQ(Enumerate(kernel, IFLIST_ALL, 40).names, first32);
    EXPECT_EQ(Count(kernel, IFLIST_ALL, 40), 32);
    // The fake kernel keeps its log across calls: 32 requests from Enumerate and 32 from Count.
    EXPECT_EQ(kernel.flagQueries.size(), 64u);

    // The lines beyond are still read: a line without a colon there fails.
    kernel.deviceList += "garbage\n";
    EXPECT_EQ(Enumerate(kernel, IFLIST_ALL, 40).result, -1);
}

TEST(EnumerateSimulated, NamesLongerThanFifteenAreSkippedNotCut) {
    fake::Kernel kernel;
    // This device exists so that cutting the 16-character name in the list to 15 would find it and
    // list it. Skipping leaves only "short".
    kernel.Add("abcdefghijklmno");  // 15: a real device
    kernel.Add("short");
    kernel.List({"abcdefghijklmnoX", "short", std::string(100, 'n')});
    EXPECT_EQ(Enumerate(kernel, IFLIST_ALL).names, (Names{"short"}));
    EXPECT_THAT(kernel.flagQueries, ElementsAre("short"));

    kernel.List({"abcdefghijklmno"});
    EXPECT_EQ(Enumerate(kernel, IFLIST_ALL).names, (Names{"abcdefghijklmno"}));
}

TEST(EnumerateSimulated, MonitorNamesAreNeverQueriedOrCounted) {
    fake::Kernel kernel;
    // The text "mon." counts anywhere in the name, which is why lemon.2 is dropped too, while mon0
    // has no dot and stays.
    kernel.AddAll({{"a.mon.1", {}}, {"lemon.2", {}}, {"mon.", {}}, {"mon0", {}}, {"eth0", {}}});
    // Max is 2 and the three dropped names come first in the list, so the result would be short if
    // they used up places.
    EXPECT_EQ(Enumerate(kernel, IFLIST_ALL, 2).names, (Names{"eth0", "mon0"}));
    EXPECT_EQ(Count(kernel, IFLIST_ALL), 2);
    for (const auto &asked : kernel.flagQueries) EXPECT_EQ(asked.find("mon."), std::string::npos);
}

TEST(EnumerateSimulated, DeviceListTexts) {
    const std::string header = fake::DeviceList({});
    const std::string eth0 = "  eth0: 1 2 3\n";
    // One text and what must come of it. The first two lines are skipped whatever they hold; each
    // later line needs a colon within its first 511 bytes and before any NUL, or the whole call
    // fails. The rest of an overlong line is discarded up to its newline, so it is not taken for a
    // second line.
    struct Row {
        const char *what;
        std::string text;
        int result;
        Names names;
    } rows[] = {
        {"empty", "", 0, {}},
        {"one header line", "Inter-|\n", 0, {}},
        {"only the header", header, 0, {}},
        {"header lines are not looked at", "no colon\nnor here\n" + eth0, 1, {"eth0"}},
        {"a line without a colon", header + eth0 + "  eth1 1 2 3\n", -1, {}},
        {"an empty line", header + eth0 + "\n", -1, {}},
        {"no newline at the end", header + "  eth0: 1 2 3", 1, {"eth0"}},
        {"blanks and tabs before the name", header + " \t \teth0:\n", 1, {"eth0"}},
        {"the first colon ends the name", header + "eth0:1: 2\n", 1, {"eth0"}},
        {"a NUL before the colon", header + std::string("eth0\0:1\n", 8), -1, {}},
        {"a long line is one line",
         header + "  eth0: " + std::string(700, '1') + "\n  eth1: 0\n",
         2,
         {"eth0", "eth1"}},
        {"a long header line is one line", std::string(700, '-') + "\nface\n" + eth0, 1, {"eth0"}},
        {"a colon only past byte 511", header + std::string(520, ' ') + "eth0: 1\n", -1, {}},
    };
    for (const auto &row : rows) {
        // 4096 delivers each of these texts in one read, while 7 and 1 split names, colons and
        // newlines across reads. The outcome must not depend on where a read ends.
        for (std::size_t chunk : {std::size_t{4096}, std::size_t{7}, std::size_t{1}}) {
            SCOPED_TRACE(::testing::Message() << row.what << ", reads of " << chunk);
            fake::Kernel kernel;
            // Both devices exist for every row, so a missing name can only come from the text.
            kernel.Add("eth0");
            kernel.Add("eth1");
            kernel.deviceList = row.text;
            kernel.readChunk = chunk;
            Listing got = Enumerate(kernel, IFLIST_ALL);
            EXPECT_EQ(got.result, row.result);
            EXPECT_EQ(got.names, row.names);
            EXPECT_EQ(kernel.listOpens, 1);
            // A failed list opens no socket; a good one opens it even when
            // empty.
            EXPECT_EQ(kernel.socketOpens, row.result < 0 ? 0 : 1);
        }
    }
}

// A read error fails the call wherever it strikes. At the last offset all lines have already
// arrived and only the read that would find the end fails; the complete list is still discarded.
TEST(EnumerateSimulated, ReadErrorsFailAndInterruptionsDoNot) {
    const std::string text = fake::DeviceList({"eth0", "eth1"});
    const long offsets[] = {0, 10, static_cast<long>(text.size()) - 5,
                            static_cast<long>(text.size())};
    for (long at : offsets) {
        SCOPED_TRACE(at);
        fake::Kernel kernel;
        kernel.AddAll({{"eth0", {}}, {"eth1", {}}});
        kernel.readErrorAt = at;
        kernel.readChunk = 64;
        EXPECT_EQ(Enumerate(kernel, IFLIST_ALL).result, -1);
        EXPECT_EQ(kernel.socketOpens, 0);
    }
    fake::Kernel kernel;
    kernel.AddAll({{"eth0", {}}, {"eth1", {}}});
    // An interrupted read is retried, so the caller sees the full list.
    kernel.interruptFirstRead = true;
    EXPECT_EQ(Enumerate(kernel, IFLIST_ALL).names, (Names{"eth0", "eth1"}));
}

TEST(EnumerateSimulated, OpenFailuresFail) {
    fake::Kernel noList;
    noList.AddAll({{"eth0", {}}});
    noList.listOpenFails = true;
    EXPECT_EQ(Enumerate(noList, IFLIST_ALL).result, -1);
    EXPECT_EQ(noList.socketOpens, 0);

    fake::Kernel noSocket;
    noSocket.AddAll({{"eth0", {}}});
    noSocket.socketFails = true;
    EXPECT_EQ(Enumerate(noSocket, IFLIST_ALL).result, -1);
    // The socket is opened only after the list has been read and closed, so this failure comes
    // with one list open behind it.
    EXPECT_EQ(noSocket.listOpens, 1);
}

TEST(EnumerateSimulated, SortsByteWise) {
    fake::Kernel kernel;
    // Order follows unsigned byte values, not numbers or locale: 'E' is below 'e', eth10 precedes
    // eth2 because '1' is below '2', and the byte 0xc3 sorts after the ASCII letters.
    kernel.AddAll({{"eth2", {}}, {"\xc3\xa9th", {}}, {"eth10", {}}, {"Eth3", {}}, {"eth1", {}}});
    EXPECT_EQ(Enumerate(kernel, IFLIST_ALL).names,
              (Names{"Eth3", "eth1", "eth10", "eth2", "\xc3\xa9th"}));
}

// One enumeration pauses inside a request while another runs from start to
// end: with tables shared by the process the first would go on with the
// second's names.
TEST(EnumerateSimulated, ConcurrentCallsKeepTheirOwnNames) {
    std::mutex m;
    std::condition_variable cv;
    bool paused = false, otherDone = false;

    fake::Kernel first;
    first.AddAll({{"a0", {}}, {"a1", {}}, {"a2", {}}});
    // Runs on the first thread, inside its flags request for a0, when a1 and a2 are still to be
    // handled. For other names it returns at once, so the call pauses a single time.
    first.onFlags = [&](const std::string &name) {
        if (name != "a0") return;
        std::unique_lock lock(m);
        paused = true;
        cv.notify_all();
        // Waiting releases the mutex, which lets the main thread see `paused`. The predicates on
        // both sides make the order of notify and wait irrelevant, since a flag that is already
        // set ends the wait immediately.
        cv.wait(lock, [&] { return otherDone; });
    };
    fake::Kernel second;
    // b1 is a VLAN on b0, so the second run also uses its table of names to remove, not only its
    // table of devices.
    second.AddAll({{"b0", {}}, {"b1", Vlan("b0")}, {"b2", {}}, {"b3", {}}});

    Listing a, b;
    std::thread ta([&] { a = Enumerate(first, IFLIST_NO_SLAVE); });
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return paused; });
    }
    // The lock has been given up by the end of the block above. Keeping it would block this thread
    // on itself when it locks the same mutex to set `otherDone`.
    b = Enumerate(second, IFLIST_NO_SLAVE);
    {
        std::lock_guard lock(m);
        otherDone = true;
    }
    cv.notify_all();
    // `a` is written by the other thread, so it may be read only after the join.
    ta.join();
    EXPECT_EQ(a.names, (Names{"a0", "a1", "a2"}));
    EXPECT_EQ(b.names, (Names{"b1", "b2", "b3"}));
}

// The tag fills every byte outside the name, so two records with the same name still differ.
// Clearing szName first and copying one byte less than its size keeps the name terminated.
InterfaceInfo Record(const char *name, unsigned char tag) {
    InterfaceInfo rec;
    std::memset(&rec, tag, sizeof rec);
    std::memset(rec.szName, 0, sizeof rec.szName);
    std::strncpy(rec.szName, name, sizeof rec.szName - 1);
    return rec;
}

// The gap left by a removed record is filled with the last counted one, so order is not kept:
// removing a from a, b, c gives c, b. Each name removes at most one record, a name that is not
// found is no error, and more names than records are refused with nothing changed.
TEST(InterfaceInfoRemove, RemovesOneRecordPerNameByMovingTheLast) {
    struct Row {
        const char *what;
        Names records;
        Names names;
        velk::Result result;
        Names after;  // names of the counted records, in place
    } rows[] = {
        {"no names", {"a", "b"}, {}, velk::Result::kOk, {"a", "b"}},
        {"first", {"a", "b", "c"}, {"a"}, velk::Result::kOk, {"c", "b"}},
        {"middle", {"a", "b", "c"}, {"b"}, velk::Result::kOk, {"a", "c"}},
        {"last", {"a", "b", "c"}, {"c"}, velk::Result::kOk, {"a", "b"}},
        {"absent", {"a", "b"}, {"x"}, velk::Result::kOk, {"a", "b"}},
        {"repeated name", {"a", "b", "c"}, {"a", "a"}, velk::Result::kOk, {"c", "b"}},
        {"as many names as records", {"a", "b"}, {"b", "a"}, velk::Result::kOk, {}},
        {"two records of one name", {"a", "a", "b"}, {"a"}, velk::Result::kOk, {"b", "a"}},
        {"more names than records", {"a", "b"}, {"a", "b", "c"}, velk::Result::kFailed, {"a", "b"}},
        {"names but no records", {}, {"a"}, velk::Result::kFailed, {}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<InterfaceInfo> list;
        for (std::size_t i = 0; i < row.records.size(); ++i)
            list.push_back(Record(row.records[i].c_str(), static_cast<unsigned char>(0x10 + i)));
        // Lies directly behind the counted records and takes part in the checks below, so a write
        // past the count shows.
        list.push_back(Record("guard", 0x77));
        const std::vector<InterfaceInfo> before = list;
        velk::net::NameTable table;
        for (std::size_t i = 0; i < row.names.size(); ++i)
            std::strcpy(table[i], row.names[i].c_str());
        // Passed by address: the function lowers it by one for each record it removes.
        int count = static_cast<int>(row.records.size());

        EXPECT_EQ(velk::net::InterfaceInfoRemove(list.data(), &count, table,
                                                 static_cast<int>(row.names.size())),
                  row.result);
        Names after;
        for (int i = 0; i < count; ++i)
            after.emplace_back(list[static_cast<std::size_t>(i)].szName);
        EXPECT_EQ(after, row.after);
        // Every counted record is some record of before, whole; the slots
        // behind the count are left as they were.
        for (std::size_t i = 0; i < list.size(); ++i) {
            bool whole = false;
            // The distinct tags make this strict: a move that copied only the name would leave the
            // old slot's tag bytes and match no former record.
            for (const auto &old : before) whole |= std::memcmp(&list[i], &old, sizeof old) == 0;
            EXPECT_TRUE(whole) << "record " << i << " is not a whole former record";
            // Moving is a copy that leaves the source slot alone. After a is removed from a, b, c,
            // slot 2 still holds c although it is no longer counted.
            if (i >= static_cast<std::size_t>(count)) {
                EXPECT_EQ(std::memcmp(&list[i], &before[i], sizeof list[i]), 0) << i;
            }
        }
    }
}

TEST(InterfaceInfoRemove, RefusesANullCount) {
    InterfaceInfo list[1] = {Record("a", 1)};
    velk::net::NameTable table = {"a"};
    EXPECT_EQ(velk::net::InterfaceInfoRemove(list, nullptr, table, 1), velk::Result::kFailed);
    EXPECT_STREQ(list[0].szName, "a");
}

// "z" against "\x80" demands unsigned bytes, since a signed char would put 0x80 below 'z'. The
// last pair differs only in its fifteenth character, so the full name has to be compared.
TEST(InterfaceInfoCompare, ComparesNamesByteByByte) {
    struct Row {
        const char *a, *b;
        int sign;
    } rows[] = {
        {"eth10", "eth2", -1}, {"eth2", "eth10", 1}, {"Eth2", "eth2", -1},
        {"ZZ", "aa", -1},      {"eth0", "eth0", 0},  {"eth", "eth0", -1},
        {"", "a", -1},         {"z", "\x80", -1},    {"abcdefghijklmno", "abcdefghijklmnp", -1},
    };
    // Reduces the result to -1, 0 or 1, because only its sign is relied on and not its size.
    auto sign = [](int v) { return (v > 0) - (v < 0); };
    for (const auto &row : rows) {
        SCOPED_TRACE(::testing::Message() << row.a << " vs " << row.b);
        // The different tags make the remaining bytes differ, so the 0 expected for eth0 against
        // eth0 shows that the name alone decides.
        InterfaceInfo a = Record(row.a, 1), b = Record(row.b, 2);
        EXPECT_EQ(sign(velk::net::InterfaceInfoCompare(&a, &b)), row.sign);
        // Swapping the arguments must flip the sign, which sorting needs for a consistent order.
        EXPECT_EQ(sign(velk::net::InterfaceInfoCompare(&b, &a)), -row.sign);
    }
}

}  // namespace
