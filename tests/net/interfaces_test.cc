// SPDX-License-Identifier: MIT
// GetInterfaceInfo on the real kernel: each test builds its interfaces with
// ip(8) in the sandbox's own network namespace.
#include <net/if.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <barrier>
#include <climits>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fixture.h"
#include "run_ip.h"
#include "sentinel.h"
#include "velkproxy.h"

namespace {

using Names = std::vector<std::string>;

// Modes that must produce a listing, including values without a name here and both ends of int.
// The refused ones, 0 and 4, are tested in RefusedModesAndMaxFail.
const int kListingModes[] = {IFLIST_NO_MASTER, IFLIST_NO_SLAVE, IFLIST_ALL, 5, -1,
                             INT_MIN,          INT_MAX};

// After a failed call, result is -1 and both vectors stay empty, so comparing names with an
// expected list also catches a failure.
struct Listing {
    int result = -1;
    std::vector<InterfaceInfo> records;  // the first `result` records
    Names names;

    // The pointer leads into records, so it is good only as long as this Listing lives. Names are
    // compared whole, and null means not listed.
    const InterfaceInfo *Find(const std::string &name) const {
        for (const auto &rec : records)
            if (name == rec.szName) return &rec;
        return nullptr;
    }
};

class Interfaces : public SandboxTest {
protected:
    // A network namespace and sysfs of the test's own, so that tests run in
    // one process do not meet each other's interfaces.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SandboxTest::SetUp());
        // The namespace must come before the mount: sysfs shows the network devices of the
        // namespace it was mounted from, and the tests read /sys/class/net for their own
        // interfaces.
        ASSERT_EQ(::unshare(CLONE_NEWNET), 0) << std::strerror(errno);
        ASSERT_TRUE(mounts_.Mount("sysfs", "/sys", "sysfs", MS_NOSUID | MS_NODEV | MS_NOEXEC));
        // A new network namespace starts with lo down. Raising it means that its absence from a
        // listing is due to its being loopback, not to its being down.
        ASSERT_TRUE(Ip("link set lo up"));
    }

    static ::testing::AssertionResult Ip(const std::string &args) { return test_ip::Run(args); }
    static ::testing::AssertionResult Ip(std::initializer_list<std::string> commands) {
        return test_ip::RunAll(commands);
    }
    // A veth pair; each end is brought up when asked.
    static ::testing::AssertionResult Veth(const std::string &a, const std::string &b,
                                           bool aUp = true, bool bUp = true) {
        // Each step runs only if the one before succeeded, so the result returned is that of the
        // first failure.
        auto result = Ip("link add " + a + " type veth peer name " + b);
        if (result && aUp) result = Ip("link set " + a + " up");
        if (result && bUp) result = Ip("link set " + b + " up");
        return result;
    }

    // The listing into a zeroed array of `max` records.
    static Listing List(int mode = IFLIST_ALL, int max = 32) {
        // At least one element is kept even for max 0 or below, because an empty vector may hand
        // out a null pointer, and a null array asks GetInterfaceInfo for a count instead of
        // records. The call itself still gets max unchanged.
        std::vector<InterfaceInfo> array(static_cast<std::size_t>(max > 0 ? max : 1));
        std::memset(array.data(), 0, array.size() * sizeof(InterfaceInfo));
        Listing out;
        out.result = GetInterfaceInfo(array.data(), max, mode);
        // A result of -1 makes this loop run zero times.
        for (int i = 0; i < out.result; ++i) {
            out.records.push_back(array[static_cast<std::size_t>(i)]);
            out.names.emplace_back(array[static_cast<std::size_t>(i)].szName);
        }
        return out;
    }

    // The flag word as the kernel gives it; a failed request fails the test.
    static int KernelFlags(const std::string &name) {
        // ASSERT macros need a function returning void, so a missing value is reported with EXPECT
        // and 0 is returned for the caller to go on with.
        std::optional<int> flags = test_ip::Flags(name);
        EXPECT_TRUE(flags.has_value()) << name;
        return flags.value_or(0);
    }
};

// Four ends are made but three are listed, as wb is never brought up. A record's linkStatus is 2
// when the interface is up and running and 0 when it is up without a carrier.
TEST_F(Interfaces, UpInterfacesAreListedWithTheirLinkState) {
    ASSERT_TRUE(Veth("va", "vb"));
    ASSERT_TRUE(Veth("wa", "wb", true, false));  // wa up, its peer down: no carrier
    // The kernel may set IFF_RUNNING some time after the command that raised the link, so listing
    // at once could still see the old state.
    ASSERT_TRUE(test_ip::WaitRunning({"va", "vb"}));

    Listing got = List();
    ASSERT_EQ(got.result, 3);
    EXPECT_EQ(got.names, (Names{"va", "vb", "wa"}));
    for (const char *running : {"va", "vb"}) {
        SCOPED_TRACE(running);
        const InterfaceInfo *rec = got.Find(running);
        ASSERT_NE(rec, nullptr);
        EXPECT_EQ(rec->linkStatus, 2);
        EXPECT_EQ(rec->ifFlags & (IFF_UP | IFF_RUNNING), IFF_UP | IFF_RUNNING);
    }
    const InterfaceInfo *wa = got.Find("wa");
    ASSERT_NE(wa, nullptr);
    EXPECT_EQ(wa->linkStatus, 0);
    EXPECT_EQ(wa->ifFlags & (IFF_UP | IFF_RUNNING), IFF_UP);
}

// The tap device comes from the same driver as the tun device but is not point-to-point, so its
// being listed shows that the flag decides and not the driver.
TEST_F(Interfaces, LoopbackAndPointToPointAreNeverListed) {
    // In a user namespace the machine's tun node may be closed to us.
    if (!sandbox::CanSwitchUsers() && ::access("/dev/net/tun", R_OK | W_OK) != 0)
        GTEST_SKIP() << "no usable /dev/net/tun in this user namespace";
    ASSERT_TRUE(Ip({"tuntap add mode tun name tun0", "link set tun0 up",
                    "tuntap add mode tap name tap0", "link set tap0 up"}));
    // These two checks hold the premise: lo is up and tun0 does carry the point-to-point flag, so
    // neither is left out for another reason.
    ASSERT_NE(KernelFlags("lo") & IFF_UP, 0);
    ASSERT_NE(KernelFlags("tun0") & IFF_POINTOPOINT, 0);
    for (int mode : kListingModes) {
        SCOPED_TRACE(mode);
        Listing got = List(mode);
        EXPECT_EQ(got.names, (Names{"tap0"}));
    }
}

TEST_F(Interfaces, BridgeIsListedAndItsPortsAreNotInEveryMode) {
    ASSERT_TRUE(Ip("link add br0 type bridge"));
    ASSERT_TRUE(Veth("p1", "q1"));
    ASSERT_TRUE(Veth("p2", "q2"));
    ASSERT_TRUE(Ip({"link set p1 master br0", "link set p2 master br0", "link set br0 up"}));
    // A port is told by its brport entry in sysfs, which the bridge itself lacks. The far ends q1
    // and q2 belong to no bridge and so stay in the listing.
    ASSERT_TRUE(sandbox::Exists("/sys/class/net/p1/brport"));
    ASSERT_FALSE(sandbox::Exists("/sys/class/net/br0/brport"));
    for (int mode : kListingModes) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(List(mode).names, (Names{"br0", "q1", "q2"}));
    }
}

// The rows run from a /32 to a /1 prefix, with masks worked out by hand: /30 leaves two host bits,
// so the last byte is 256 - 4 = 252, and /1 keeps one bit, giving 128.0.0.0.
TEST_F(Interfaces, AddressesNetmasksAndHardwareAddresses) {
    struct Row {
        const char *cidr, *addr, *mask;
    } rows[] = {
        {"192.0.2.10/24", "192.0.2.10", "255.255.255.0"},
        {"198.51.100.7/30", "198.51.100.7", "255.255.255.252"},
        {"203.0.113.255/32", "203.0.113.255", "255.255.255.255"},
        {"203.0.113.1/1", "203.0.113.1", "128.0.0.0"},
    };
    int i = 0;
    for (const auto &row : rows) {
        std::string a = "a" + std::to_string(i), b = "b" + std::to_string(i);
        ASSERT_TRUE(Veth(a, b));
        // The number is written in decimal but read by ip as hexadecimal: for i = 2 the text ends
        // in 32, which is the byte 0x32. That is why the expected byte below is 0x30 + i.
        ASSERT_TRUE(Ip({"link set " + a + " address 02:00:5e:10:20:" + std::to_string(30 + i),
                        std::string("addr add ") + row.cidr + " dev " + a}));
        ++i;
    }
    Listing got = List();
    // Four pairs with both ends up make eight records.
    ASSERT_EQ(got.result, 8);
    i = 0;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.cidr);
        std::string a = "a" + std::to_string(i), b = "b" + std::to_string(i);
        const InterfaceInfo *rec = got.Find(a);
        ASSERT_NE(rec, nullptr);
        EXPECT_STREQ(rec->szAddr, row.addr);
        EXPECT_STREQ(rec->szNetmask, row.mask);
        const unsigned char hw[6] = {0x02, 0x00, 0x5e,
                                     0x10, 0x20, static_cast<unsigned char>(0x30 + i)};
        EXPECT_EQ(std::memcmp(rec->hwAddr, hw, 6), 0);

        // The peer has no IPv4 address: those fields stay as zeroed.
        const InterfaceInfo *peer = got.Find(b);
        ASSERT_NE(peer, nullptr);
        EXPECT_STREQ(peer->szAddr, "");
        EXPECT_STREQ(peer->szNetmask, "");
        unsigned int m[6];
        // The peer was given no hardware address of its own choosing, so the expected bytes are
        // read back from sysfs.
        std::string text = sandbox::ReadFile("/sys/class/net/" + b + "/address").value_or("");
        ASSERT_EQ(std::sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x", &m[0], &m[1], &m[2], &m[3], &m[4],
                              &m[5]),
                  6);
        for (int k = 0; k < 6; ++k) EXPECT_EQ(peer->hwAddr[k], m[k]) << k;
        ++i;
    }
}

// The array is filled with a pattern first, so a field the call cleared, rather than left alone,
// would show. vb has no IPv4 address; its two address fields must keep the pattern, while its name
// is still written.
TEST_F(Interfaces, FieldsWithoutAnAnswerKeepTheCallersBytes) {
    ASSERT_TRUE(Veth("va", "vb"));
    ASSERT_TRUE(Ip("addr add 192.0.2.1/24 dev va"));
    InterfaceInfo list[2];
    sentinel::Fill(list);
    ASSERT_EQ(GetInterfaceInfo(list, 2, IFLIST_ALL), 2);
    EXPECT_STREQ(list[0].szName, "va");
    EXPECT_STREQ(list[0].szAddr, "192.0.2.1");
    EXPECT_STREQ(list[1].szName, "vb");
    EXPECT_TRUE(sentinel::Untouched(list[1].szAddr));
    EXPECT_TRUE(sentinel::Untouched(list[1].szNetmask));
    // The reserved fields keep the pattern in both records, also in the one whose address fields
    // were filled.
    for (const auto &rec : list) {
        EXPECT_TRUE(sentinel::Untouched(rec.reserved1));
        EXPECT_TRUE(sentinel::Untouched(rec.reserved2));
    }
}

// The kernel hands the flags over in a 16-bit short. With IFF_DYNAMIC, 0x8000, set, that short is
// negative and stays negative when widened to int; vb lacks the bit and stays positive.
TEST_F(Interfaces, FlagWordIsSignExtended) {
    ASSERT_TRUE(Veth("va", "vb"));
    ASSERT_TRUE(Ip("link set va dynamic on"));  // IFF_DYNAMIC: the word's top bit
    Listing got = List();
    ASSERT_EQ(got.result, 2);
    EXPECT_LT(got.Find("va")->ifFlags, 0);
    EXPECT_EQ(got.Find("va")->ifFlags, KernelFlags("va"));
    EXPECT_NE(got.Find("va")->ifFlags & IFF_DYNAMIC, 0);
    EXPECT_GT(got.Find("vb")->ifFlags, 0);
    EXPECT_EQ(got.Find("vb")->ifFlags, KernelFlags("vb"));
}

// Capitals sort before small letters, so Eth3 and ZZ lead. Digits are compared as characters: eth1
// is a prefix of eth10 and comes first, and eth10 precedes eth2 because '1' is below '2'.
TEST_F(Interfaces, SortsNamesByteWise) {
    ASSERT_TRUE(Veth("eth2", "Eth3"));
    ASSERT_TRUE(Veth("eth10", "abc"));
    ASSERT_TRUE(Veth("ZZ", "eth1"));
    EXPECT_EQ(List().names, (Names{"Eth3", "ZZ", "abc", "eth1", "eth10", "eth2"}));
}

// The match is on "mon." anywhere in the name, so lemon.2 is dropped too, while mon0 and monx have
// no dot after it and stay.
TEST_F(Interfaces, NamesHoldingMonDotAreNeitherListedNorCounted) {
    ASSERT_TRUE(Veth("a.mon.1", "lemon.2"));
    ASSERT_TRUE(Veth("mon0", "monx"));
    std::string devices = sandbox::ReadFile("/proc/net/dev").value_or("");
    ASSERT_NE(devices.find("a.mon.1:"), std::string::npos);
    // The next check depends on this order: if mon0 and monx came first, they would fill both
    // places whether or not the dropped names were counted.
    ASSERT_LT(devices.find("a.mon.1:"), devices.find("mon0:"));
    // Listed first, they take none of the two places.
    EXPECT_EQ(List(IFLIST_ALL, 2).names, (Names{"mon0", "monx"}));
    // Counting with a null array applies the same name filter as listing.
    EXPECT_EQ(GetInterfaceInfo(nullptr, 32, IFLIST_ALL), 2);
}

// The cut to max comes before the sort. With max 2 the call takes t3 and t1, the first two in the
// device list, and returns them as t1, t3; sorting first would have given t1, t2.
TEST_F(Interfaces, MaxTakesTheFirstInDeviceListOrderThenSorts) {
    // Bridges without ports: one device each, up and listed.
    for (const char *name : {"t3", "t1", "t4", "t2"})
        ASSERT_TRUE(Ip({std::string("link add ") + name + " type bridge",
                        std::string("link set ") + name + " up"}));
    std::string devices = sandbox::ReadFile("/proc/net/dev").value_or("");
    // The expected names below rest on the kernel listing the bridges in the order they were
    // created, so that order is checked first.
    ASSERT_LT(devices.find("t3:"), devices.find("t1:"));
    ASSERT_LT(devices.find("t1:"), devices.find("t4:"));
    ASSERT_LT(devices.find("t4:"), devices.find("t2:"));

    EXPECT_EQ(List(IFLIST_ALL, 1).names, (Names{"t3"}));
    EXPECT_EQ(List(IFLIST_ALL, 2).names, (Names{"t1", "t3"}));
    EXPECT_EQ(List(IFLIST_ALL, 3).names, (Names{"t1", "t3", "t4"}));
    EXPECT_EQ(List(IFLIST_ALL, 32).names, (Names{"t1", "t2", "t3", "t4"}));

    // A max of 0 with a real array is a success with zero records, and not a byte of the array is
    // written.
    InterfaceInfo one;
    sentinel::Fill(one);
    EXPECT_EQ(GetInterfaceInfo(&one, 0, IFLIST_ALL), 0);
    EXPECT_TRUE(sentinel::Untouched(one));

    // A count is limited by max just as a listing is: for four bridges, max 2 gives 2 and max 32
    // gives 4.
    for (int max : {0, 2, 4, 32}) {
        SCOPED_TRACE(max);
        EXPECT_EQ(GetInterfaceInfo(nullptr, max, IFLIST_ALL), std::min(max, 4));
    }
}

// Accepted modes agree on plain veth ends, both when listing and when counting. Mode 5 is among
// them though 4 is refused, so the refusal is not a simple upper limit.
TEST_F(Interfaces, RefusedModesAndMaxFail) {
    ASSERT_TRUE(Veth("va", "vb"));
    Listing all = List(IFLIST_ALL);
    ASSERT_EQ(all.names, (Names{"va", "vb"}));
    for (int mode : kListingModes) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(List(mode).names, all.names);
        EXPECT_EQ(GetInterfaceInfo(nullptr, 32, mode), 2);
    }
    // The array starts zeroed and is shared by the refused calls, so the empty name at the end
    // shows that none of them stored a record there.
    InterfaceInfo list[2] = {};
    for (int mode : {0, 4}) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(GetInterfaceInfo(list, 2, mode), -1);
        EXPECT_EQ(GetInterfaceInfo(nullptr, 2, mode), -1);
    }
    for (int max : {-1, INT_MIN}) EXPECT_EQ(GetInterfaceInfo(list, max, IFLIST_ALL), -1);
    EXPECT_STREQ(list[0].szName, "");
}

// A tmpfs over /sys/module holds the VLAN module's entry as each row wants.
TEST_F(Interfaces, VlanModuleEntryOfEachKind) {
    ASSERT_TRUE(Veth("va", "vb"));
    ASSERT_TRUE(mounts_.Mount("tmpfs", "/sys/module", "tmpfs", 0, "mode=755"));
    ::mkdir("/sys/module/elsewhere", 0755);
    // Links are followed. One whose target is missing counts as no entry and the listing goes on,
    // whereas a link to itself cannot be resolved and fails the call, as does an entry that exists
    // but is not a directory.
    struct Row {
        const char *what;
        const char *kind;  // dir, file, link:TARGET, none
        int result;
    } rows[] = {
        {"absent", "none", 2},
        {"a directory", "dir", 2},
        {"a link to a directory", "link:elsewhere", 2},
        {"a dangling link", "link:nothing", 2},
        {"a regular file", "file", -1},
        {"a link to itself", "link:8021q", -1},
    };
    const std::string entry = "/sys/module/8021q";
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        // The entry of the row before has to go first, or mkdir and symlink would fail with
        // EEXIST.
        sandbox::RemoveAll(entry);
        std::string kind = row.kind;
        if (kind == "dir") {
            ASSERT_EQ(::mkdir(entry.c_str(), 0755), 0);
        }
        if (kind == "file") sandbox::WriteFile(entry, "");
        // rfind with position 0 tests for the prefix, and the 5 skips "link:". The target is
        // relative, so elsewhere resolves to the directory made in this tmpfs.
        if (kind.rfind("link:", 0) == 0) {
            ASSERT_EQ(::symlink(kind.c_str() + 5, entry.c_str()), 0);
        }
        Listing got = List(IFLIST_NO_SLAVE);
        EXPECT_EQ(got.result, row.result);
        EXPECT_EQ(got.names, row.result > 0 ? Names({"va", "vb"}) : Names());
    }
}

// The device list replaced for one call by a file of the test's, bound over
// the whole of /proc.
class DeviceListFile : public Interfaces {
protected:
    // kText serves the given text, kReadError a file that opens but cannot be read, and kMissing a
    // /proc without the net/dev file.
    enum class Source { kText, kReadError, kMissing };

    // The order matters. The tree is completed while the real /proc is still visible, since
    // /proc/self/mem is taken from it; then the tree covers /proc for the one call. Failures are
    // reported with EXPECT so that the cleanup below still runs.
    static int ListFrom(Source source, const std::string &text, InterfaceInfo *list, int max) {
        const std::string root = "/tmp/fakeproc", dev = root + "/net/dev";
        ::mkdir(root.c_str(), 0755);
        ::mkdir((root + "/net").c_str(), 0755);
        // The file is written for kReadError as well, because a bind mount needs an existing file
        // to sit on.
        if (source != Source::kMissing) sandbox::WriteFile(dev, text);
        // Reading another process's memory at offset 0 fails with EIO.
        if (source == Source::kReadError) {
            EXPECT_EQ(::mount("/proc/self/mem", dev.c_str(), nullptr, MS_BIND, nullptr), 0);
        }
        // MS_REC carries along the mount made on net/dev. A plain bind would leave it behind and
        // show the empty file beneath it, turning the read error into an empty list.
        EXPECT_EQ(::mount(root.c_str(), "/proc", nullptr, MS_BIND | MS_REC, nullptr), 0)
            << std::strerror(errno);
        int result = GetInterfaceInfo(list, max, IFLIST_ALL);
        EXPECT_EQ(::umount2("/proc", MNT_DETACH), 0) << std::strerror(errno);
        // This inner mount must be gone before the tree is removed, as a file that is a mount
        // point cannot be deleted.
        if (source == Source::kReadError) ::umount2(dev.c_str(), MNT_DETACH);
        sandbox::RemoveAll(root);
        return result;
    }
};

// A name in the file that the kernel does not know, such as ghost, is skipped without failing the
// call, but a line without a colon fails it even after a good record. Overlong lines must not be
// split: the rest of one taken for a new line would have no colon.
TEST_F(DeviceListFile, IsReadLineByLine) {
    ASSERT_TRUE(Veth("va", "vb"));
    const std::string header = "Inter-| Receive | Transmit\n face |bytes packets|bytes\n";
    const std::string counters = " 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n";
    struct Row {
        const char *what;
        Source source;
        std::string text;
        int result;
        Names names;
    } rows[] = {
        {"only the header", Source::kText, header, 0, {}},
        {"empty", Source::kText, "", 0, {}},
        {"the kernel asked in the file's order",
         Source::kText,
         header + "    vb:" + counters + " ghost:" + counters + "    va:" + counters,
         2,
         {"va", "vb"}},
        {"a line without a colon",
         Source::kText,
         header + "    va:" + counters + "    vb\n",
         -1,
         {}},
        {"a line longer than the buffer is one line",
         Source::kText,
         header + "    va:" + std::string(2000, '7') + "\n    vb:" + counters,
         2,
         {"va", "vb"}},
        {"a long header line is one line",
         Source::kText,
         std::string(3000, '-') + "\n" + header.substr(header.find('\n') + 1) +
             "    vb:" + counters,
         1,
         {"vb"}},
        {"a read error", Source::kReadError, "", -1, {}},
        {"no device list", Source::kMissing, "", -1, {}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        // Taken before the call and compared after it, so the failing rows also check that the
        // device list and socket are closed on the way out.
        int before = sandbox::OpenDescriptors();
        InterfaceInfo list[4] = {};
        int result = ListFrom(row.source, row.text, list, 4);
        EXPECT_EQ(result, row.result);
        Names names;
        // For a result of -1 the loop does not run, and names stays empty as those rows expect.
        for (int i = 0; i < result; ++i) names.emplace_back(list[i].szName);
        EXPECT_EQ(names, row.names);
        EXPECT_EQ(sandbox::OpenDescriptors(), before) << "a descriptor was left open";
    }
}

// Each thread has a mount namespace of its own with its own device list
// bound over /proc, naming three of eight real interfaces: a thread that saw
// another's names would list the wrong ones.
TEST_F(Interfaces, EightThreadsGetTheSingleThreadedResult) {
    constexpr int kThreads = 8, kRounds = 200;
    for (int i = 0; i < kThreads; ++i) {
        std::string name = "if" + std::to_string(i);
        ASSERT_TRUE(Ip({"link add " + name + " type bridge", "link set " + name + " up",
                        "addr add 192.0.2." + std::to_string(10 + i) + "/24 dev " + name}));
    }
    // Held around each thread's first call, so that the results used as reference are made one at
    // a time.
    std::mutex alone;
    std::barrier start(kThreads);
    std::string failures[kThreads];
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::string &failure = failures[t];
            Names mine;
            // Thread 7 gets if7, if2 and if0, as 10 and 8 wrap around at eight. The names go into
            // the file in this unsorted order, so the call still has sorting to do.
            for (int k : {0, 3, 1}) mine.push_back("if" + std::to_string((t + k) % kThreads));
            std::string root = "/tmp/thread" + std::to_string(t);
            std::string text = "Inter-|\n face |\n";
            for (const auto &name : mine) text += "   " + name + ": 0 0 0\n";
            // A thread can leave the shared mount namespace on its own, which is what lets eight
            // different files stand at /proc/net/dev at once. The chain stops at the first
            // failure.
            bool mounted = ::unshare(CLONE_NEWNS) == 0 && ::mkdir(root.c_str(), 0755) == 0 &&
                           ::mkdir((root + "/net").c_str(), 0755) == 0;
            if (mounted) {
                FILE *f = std::fopen((root + "/net/dev").c_str(), "w");
                mounted = f != nullptr && std::fputs(text.c_str(), f) >= 0;
                // fclose stands first so that the file is closed even when fputs failed, and its
                // result counts because buffered text may only reach the file here.
                if (f != nullptr) mounted = std::fclose(f) == 0 && mounted;
            }
            mounted = mounted && ::mount(root.c_str(), "/proc", nullptr, MS_BIND, nullptr) == 0;
            InterfaceInfo expected[32] = {};
            int count = -1;
            if (mounted) {
                std::lock_guard lock(alone);
                count = GetInterfaceInfo(expected, 32, IFLIST_NO_SLAVE);
            }
            // Sorted only now, after the file was written, to match the order that the call
            // returns.
            std::sort(mine.begin(), mine.end());
            Names names;
            for (int i = 0; i < count; ++i) names.emplace_back(expected[i].szName);
            if (!mounted)
                failure = std::string("own device list: ") + std::strerror(errno);
            else if (names != mine)
                failure = "alone it listed " + ::testing::PrintToString(names);
            // A thread whose setup failed must arrive too, or the others would wait here forever.
            // Since each reference call lies before this point, none of them overlaps the
            // concurrent rounds.
            start.arrive_and_wait();
            for (int round = 0; round < kRounds && failure.empty(); ++round) {
                InterfaceInfo got[32] = {};
                int n = GetInterfaceInfo(got, 32, IFLIST_NO_SLAVE);
                // Both arrays start zeroed, so comparing them whole also catches a write past the
                // records counted.
                if (n != count || std::memcmp(got, expected, sizeof got) != 0)
                    failure = "round " + std::to_string(round) + " differs";
            }
            if (mounted) ::umount2("/proc", MNT_DETACH);
        });
    }
    // Each thread writes only its own string, so no lock is needed, and the strings are read after
    // the joins.
    for (auto &thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
}

}  // namespace
