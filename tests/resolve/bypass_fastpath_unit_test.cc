// SPDX-License-Identifier: MIT
// The bypass decision asks the kernel only part of what the whole listing
// asks.  It must answer exactly as the whole listing followed by the walk
// over its records does, on any simulated kernel and resolver answer.
#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../net/fake_kernel.h"
#include "net/interfaces.h"
#include "reference_walk.h"
#include "resolve/bypass.h"
#include "velkproxy.h"

namespace {

using ::testing::Contains;
using ::testing::IsEmpty;
using ::testing::Not;

// One entry of the resolver's answer: an address text, or another family.
struct Entry {
    int family;
    std::string text;
};

// The resolver's answer list for `entries`, in their order.
class Answers {
public:
    explicit Answers(const std::vector<Entry> &entries)
        : nodes_(entries.size()), addrs_(entries.size()) {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            addrinfo &ai = nodes_[i];
            sockaddr_storage &ss = addrs_[i];
            std::memset(&ai, 0, sizeof ai);
            std::memset(&ss, 0, sizeof ss);
            ai.ai_family = entries[i].family;
            ai.ai_socktype = SOCK_DGRAM;
            ai.ai_addr = reinterpret_cast<sockaddr *>(&ss);
            ss.ss_family = static_cast<sa_family_t>(entries[i].family);
            if (entries[i].family == AF_INET) {
                auto *sin = reinterpret_cast<sockaddr_in *>(&ss);
                EXPECT_EQ(inet_pton(AF_INET, entries[i].text.c_str(), &sin->sin_addr), 1);
                ai.ai_addrlen = sizeof *sin;
            } else if (entries[i].family == AF_INET6) {
                auto *sin6 = reinterpret_cast<sockaddr_in6 *>(&ss);
                EXPECT_EQ(inet_pton(AF_INET6, entries[i].text.c_str(), &sin6->sin6_addr), 1);
                ai.ai_addrlen = sizeof *sin6;
            } else {
                ai.ai_addrlen = sizeof(sockaddr_un);
            }
            ai.ai_next = i + 1 < entries.size() ? &nodes_[i + 1] : nullptr;
        }
    }
    Answers(const Answers &) = delete;
    Answers &operator=(const Answers &) = delete;

    const addrinfo *Head() const { return nodes_.empty() ? nullptr : &nodes_[0]; }

private:
    std::vector<addrinfo> nodes_;
    std::vector<sockaddr_storage> addrs_;
};

// Every IPv4 address of the kernel by the device its label names, when the
// decision can have them all: from a whole SIOCGIFCONF list of few enough
// addresses whose requests answer for them (netmasks by request), or from a
// dump (netmasks by prefix, a host's for none).  Otherwise nothing: only
// the listing's own address of each interface can count.
std::optional<std::vector<reference::Address>> ListedAddresses(const fake::Kernel &k) {
    std::vector<fake::Address> all;
    for (const auto &[name, d] : k.devices)
        for (const fake::Address &a : fake::Kernel::Addresses(name, d)) all.push_back(a);
    auto device = [](const std::string &label) { return label.substr(0, label.find(':')); };
    const auto named = std::count_if(
        all.begin(), all.end(), [&](const fake::Address &a) { return !device(a.label).empty(); });
    // A request names the device before the label's colon and answers for
    // that label's address only when that device holds it, once.
    bool answered = true;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const fake::Address &a = all[i];
        if (device(a.label).empty()) continue;
        auto it = k.devices.find(device(a.label));
        const auto same = [&](const fake::Address &b) {
            return b.label == a.label && b.addr == a.addr;
        };
        const std::vector<fake::Address> own = it == k.devices.end()
                                                   ? std::vector<fake::Address>{}
                                                   : fake::Kernel::Addresses(it->first, it->second);
        answered = answered && a.label.size() < IFNAMSIZ &&
                   std::any_of(own.begin(), own.end(), same) &&
                   std::count_if(all.begin(), all.end(), same) == 1;
    }
    const bool requests = !k.addressListFails && all.size() <= 63 && named <= 16 && answered;
    if (!requests && (k.routeSocketFails || k.dumpError || k.dumpInterrupted || k.oneDescriptor))
        return std::nullopt;
    std::vector<reference::Address> out;
    for (const fake::Address &a : all) {
        if (device(a.label).empty() || a.label.size() >= IFNAMSIZ) continue;
        if (a.netmask.empty() && requests) continue;
        out.push_back({device(a.label), a.addr, a.netmask.empty() ? "255.255.255.255" : a.netmask});
    }
    return out;
}

// The decision as it reads without shortcuts: the whole listing into 32
// zeroed records, then every address against the ranges and every record
// by each address of its device.
int WholeListingThenWalk(fake::Kernel &kernel, const addrinfo *answers) {
    const auto addresses = ListedAddresses(kernel);
    InterfaceInfo interfaces[32];
    std::memset(interfaces, 0, sizeof interfaces);
    int count = velk::net::EnumerateInterfaces(kernel, interfaces, 32, IFLIST_NO_SLAVE);
    return reference::Walk(answers, interfaces, count, addresses ? &*addresses : nullptr);
}

// True when some IPv4 address that is not private comes before the first
// entry that decides without the interfaces: only then may the decision
// ask about interfaces.
bool NeedsInterfaces(const std::vector<Entry> &host) {
    Answers answers(host);
    char text[64];
    bool v4 = false;
    for (const addrinfo *ai = answers.Head(); ai != nullptr; ai = ai->ai_next) {
        if (!reference::TestedText(ai, text, v4) || reference::LocalText(text, v4)) return false;
        if (v4) return true;
    }
    return false;
}

std::string Describe(const fake::Kernel &kernel, const std::vector<Entry> &host) {
    std::ostringstream out;
    out << "module error " << kernel.moduleError << " mode " << std::oct << kernel.moduleMode
        << std::dec << (kernel.listOpenFails ? " list-open-fails" : "")
        << (kernel.socketFails ? " socket-fails" : "")
        << (kernel.oneDescriptor ? " one-descriptor" : "")
        << (kernel.addressListFails ? " address-list-fails" : "")
        << (kernel.routeSocketFails ? " route-socket-fails" : "")
        << (kernel.dumpError ? " dump-error" : "")
        << (kernel.dumpInterrupted ? " dump-interrupted" : "") << " dump-chunk " << kernel.dumpChunk
        << " read-error-at " << kernel.readErrorAt << " chunk " << kernel.readChunk << "\nlist:\n"
        << kernel.deviceList << "devices:\n";
    for (const auto &[name, d] : kernel.devices) {
        out << "  " << name << " flags " << std::hex << d.flags << std::dec << " vlan-of '"
            << d.vlanRealDevice << "'" << (d.bridgePort ? " port" : "")
            << (d.flagsFail ? " flags-fail" : "");
        for (const fake::Address &a : fake::Kernel::Addresses(name, d))
            out << " " << a.label << "=" << a.addr << "/" << a.netmask;
        out << "\n";
    }
    out << "host:";
    for (const Entry &e : host) out << " " << (e.family == AF_UNIX ? "unix" : e.text);
    return out.str();
}

// The same kernel with a device list that reads whole and well formed: what
// a decision that never reads the list sees.
fake::Kernel WithSoundList(const fake::Kernel &kernel) {
    fake::Kernel sound = kernel;
    sound.readErrorAt = -1;
    std::istringstream lines(kernel.deviceList);
    std::string line, text;
    for (int n = 0; std::getline(lines, line); ++n)
        if (n < 2 || line.find(':') != std::string::npos) text += line + "\n";
    sound.deviceList = text;
    return sound;
}

// The decision against the whole listing, on copies of one kernel; returns
// the answer.  Where the decision did not read the device list, a list that
// fails in the middle or holds a line without a colon cannot have failed
// it: only a file bound over the kernel's list holds one.  The decision
// never asks for a hardware address, and asks nothing per interface and
// reads no list when no address needs it.
int ExpectSameAnswer(const fake::Kernel &kernel, const std::vector<Entry> &host,
                     fake::Kernel *seen = nullptr) {
    SCOPED_TRACE(Describe(kernel, host));
    Answers answers(host);
    fake::Kernel fast = kernel, whole = kernel, sound = WithSoundList(kernel);
    int got = velk::resolve::DecideBypass(fast, answers.Head());
    int expected = WholeListingThenWalk(fast.listReads == 0 ? sound : whole, answers.Head());
    EXPECT_EQ(got, expected) << (fast.listReads == 0 ? "list not read" : "list read");
    EXPECT_THAT(fast.requests, Not(Contains(static_cast<unsigned long>(SIOCGIFHWADDR))));
    if (!NeedsInterfaces(host)) {
        EXPECT_THAT(fast.requests, IsEmpty());
        EXPECT_THAT(fast.vlanQueries, IsEmpty());
        EXPECT_THAT(fast.accessPaths, IsEmpty());
        EXPECT_EQ(fast.listReads, 0);
    }
    EXPECT_FALSE(fast.listOpen || fast.socketOpen || fast.routeOpen || fast.badClose);
    if (seen != nullptr) *seen = fast;
    return expected;
}

fake::Device On(const char *addr, const char *mask, short flags = fake::kUp) {
    fake::Device d;
    d.flags = flags;
    d.addr = addr;
    d.netmask = mask;
    return d;
}

fake::Device WithVlanOf(fake::Device d, const std::string &real) {
    d.vlanRealDevice = real;
    return d;
}

fake::Device Loopback() {
    return On("127.0.0.1", "255.0.0.0", IFF_UP | IFF_LOOPBACK | IFF_RUNNING);
}

const std::vector<Entry> kPublic = {{AF_INET, "203.0.113.50"}};

TEST(BypassFastPath, ListingRulesDecideAsTheWholeListing) {
    const fake::Device kOnSubnet = On("203.0.113.1", "255.255.255.0");
    auto port = kOnSubnet;
    port.bridgePort = true;
    auto flagsFail = kOnSubnet;
    flagsFail.flagsFail = true;
    auto noMask = kOnSubnet;
    noMask.netmask.clear();
    std::vector<std::pair<std::string, fake::Device>> many;
    for (int i = 0; i < 32; ++i)
        many.push_back({"eth" + std::to_string(i), On("198.51.100.1", "255.255.255.0")});
    many.push_back({"eth32", kOnSubnet});

    const struct {
        const char *what;
        std::vector<std::pair<std::string, fake::Device>> devices;
        bool vlanModule;
        int expected;
    } rows[] = {
        {"running on the subnet", {{"lo", Loopback()}, {"eth0", kOnSubnet}}, true, 0},
        {"off the subnet", {{"eth0", On("198.51.100.1", "255.255.255.0")}}, true, 1},
        {"netmask 0.0.0.0 holds everything", {{"eth0", On("198.51.100.1", "0.0.0.0")}}, true, 0},
        {"up, not running", {{"eth0", On("203.0.113.1", "255.255.255.0", IFF_UP)}}, true, 1},
        {"down", {{"eth0", On("203.0.113.1", "255.255.255.0", fake::kDown)}}, true, 1},
        {"bond slave",
         {{"eth0", On("203.0.113.1", "255.255.255.0", fake::kUp | IFF_SLAVE)}},
         true,
         1},
        {"bond master",
         {{"bond0", On("203.0.113.1", "255.255.255.0", fake::kUp | IFF_MASTER)}},
         true,
         0},
        {"point-to-point",
         {{"ppp0", On("203.0.113.1", "255.255.255.0", fake::kUp | IFF_POINTOPOINT)}},
         true,
         1},
        {"bridge port", {{"eth0", port}, {"br0", On("198.51.100.1", "255.255.255.0")}}, true, 1},
        {"the bridge itself", {{"eth0", port}, {"br0", kOnSubnet}}, true, 0},
        {"flags request fails", {{"eth0", flagsFail}}, true, 1},
        {"no IPv4 address", {{"eth0", fake::Device{}}}, true, 1},
        {"address without netmask", {{"eth0", noMask}}, true, 1},
        {"loopback on the subnet",
         {{"lo", On("203.0.113.1", "255.255.255.0", IFF_UP | IFF_LOOPBACK | IFF_RUNNING)}},
         true,
         1},
        {"a device named lo that is no loopback", {{"lo", kOnSubnet}}, true, 0},
        {"monitor name", {{"wlan0mon.1", kOnSubnet}}, true, 1},
        {"name of 16 characters", {{"averylongname016", kOnSubnet}}, true, 1},
        {"only the first 32 names count", many, true, 1},
        {"VLAN real device leaves the listing",
         {{"eth0", kOnSubnet}, {"eth0.10", fake::Vlan("eth0")}},
         true,
         1},
        {"without the module a VLAN is an ordinary interface",
         {{"eth0", kOnSubnet}, {"eth0.10", fake::Vlan("eth0")}},
         false,
         0},
        {"VLAN that is down still removes its real device",
         {{"eth0", kOnSubnet}, {"eth0.10", fake::Vlan("eth0", fake::kDown)}, {"eth1", {}}},
         true,
         1},
        {"more real-device names than records remove nothing",
         {{"eth0.10", fake::Vlan("eth0", fake::kDown)},
          {"eth0.20", fake::Vlan("eth0", fake::kDown)},
          {"eth0", kOnSubnet}},
         true,
         0},
        {"as many names as records remove",
         {{"eth0.10", fake::Vlan("eth0", fake::kDown)},
          {"eth0.20", fake::Vlan("eth0", fake::kDown)},
          {"eth1", {}},
          {"eth0", kOnSubnet}},
         true,
         1},
        {"a VLAN of another device leaves this one",
         {{"eth0", kOnSubnet}, {"eth1.10", fake::Vlan("eth1")}, {"eth1", {}}},
         true,
         0},
        {"the VLAN itself on the subnet",
         {{"eth0", {}}, {"eth0.10", WithVlanOf(kOnSubnet, "eth0")}},
         true,
         0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        fake::Kernel kernel;
        kernel.moduleError = row.vlanModule ? 0 : ENOENT;
        kernel.AddAll(row.devices);
        EXPECT_EQ(ExpectSameAnswer(kernel, kPublic), row.expected);
    }
}

TEST(BypassFastPath, AddressesDecideInTheResolversOrder) {
    fake::Kernel kernel;
    kernel.AddAll({{"lo", Loopback()}, {"eth0", On("203.0.113.1", "255.255.255.0")}});
    const struct {
        std::vector<Entry> host;
        int expected;
    } rows[] = {
        {{{AF_INET, "10.1.2.3"}}, 0},
        {{{AF_INET, "198.51.100.9"}}, 1},
        {{{AF_INET, "198.51.100.9"}, {AF_INET, "192.168.1.1"}}, 0},
        {{{AF_INET, "198.51.100.9"}, {AF_UNIX, ""}, {AF_INET, "10.1.2.3"}}, -1},
        {{{AF_INET, "203.0.113.7"}, {AF_UNIX, ""}}, 0},
        {{{AF_UNIX, ""}, {AF_INET, "203.0.113.7"}}, -1},
        {{{AF_INET6, "2001:db8::1"}, {AF_INET6, "::1"}}, 0},
        {{{AF_INET6, "2001:db8::1"}, {AF_INET6, "::2"}}, 1},
        {{{AF_INET6, "::ffff:10.1.2.3"}}, 0},
        {{{AF_INET6, "::ffff:198.51.100.9"}}, 1},
        {{{AF_INET6, "::ffff:203.0.113.7"}}, 0},
        {{{AF_INET6, "::203.0.113.7"}}, 1},
        {{{AF_INET6, "::ffff:198.51.100.9"}, {AF_UNIX, ""}}, -1},
        {{{AF_INET6, "2001:db8::1"}, {AF_INET6, "fd00::1"}}, 0},
        {{{AF_INET6, "2001:db8::1"}, {AF_INET, "203.0.113.7"}}, 0},
        {{}, 1},
    };
    for (const auto &row : rows) EXPECT_EQ(ExpectSameAnswer(kernel, row.host), row.expected);
}

TEST(BypassFastPath, FailingStepsFailEvenAPrivateAddress) {
    const std::vector<Entry> kPrivate = {{AF_INET, "127.0.0.1"}};
    struct Row {
        const char *what;
        void (*breakIt)(fake::Kernel &);
    } rows[] = {
        {"module entry unreadable", [](fake::Kernel &k) { k.moduleError = EACCES; }},
        {"module entry not a directory", [](fake::Kernel &k) { k.moduleMode = S_IFREG; }},
        {"device list cannot be opened", [](fake::Kernel &k) { k.listOpenFails = true; }},
        {"socket cannot be created", [](fake::Kernel &k) { k.socketFails = true; }},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        fake::Kernel kernel;
        kernel.AddAll({{"lo", Loopback()}, {"eth0", On("203.0.113.1", "255.255.255.0")}});
        row.breakIt(kernel);
        EXPECT_EQ(ExpectSameAnswer(kernel, kPrivate), -1);
        EXPECT_EQ(ExpectSameAnswer(kernel, kPublic), -1);
    }
}

// A list that fails in the middle or holds a line without a colon (only a
// file bound over the kernel's list can) fails the decision only where the
// answer needs the names: for an address on an interface's subnet.
TEST(BypassFastPath, BrokenListFailsOnlyWhereTheNamesAreNeeded) {
    struct Row {
        const char *what;
        void (*breakIt)(fake::Kernel &);
    } rows[] = {
        {"device list read error", [](fake::Kernel &k) { k.readErrorAt = 300; }},
        {"line without a colon", [](fake::Kernel &k) { k.deviceList += "garbage\n"; }},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        fake::Kernel kernel;
        kernel.AddAll({{"lo", Loopback()}, {"eth0", On("203.0.113.1", "255.255.255.0")}});
        row.breakIt(kernel);
        ExpectSameAnswer(kernel, {{AF_INET, "127.0.0.1"}});
        ExpectSameAnswer(kernel, kPublic);
        for (const auto &[host, answer] : std::vector<std::pair<std::vector<Entry>, int>>{
                 {{{AF_INET, "127.0.0.1"}}, 0}, {{{AF_INET, "198.51.100.7"}}, 1}}) {
            fake::Kernel fast = kernel;
            Answers answers(host);
            EXPECT_EQ(velk::resolve::DecideBypass(fast, answers.Head()), answer);
            EXPECT_EQ(fast.listReads, 0);
        }
        fake::Kernel fast = kernel;
        Answers onSubnet(kPublic);
        EXPECT_EQ(velk::resolve::DecideBypass(fast, onSubnet.Head()), -1);
    }
}

TEST(BypassFastPath, AsksOnlyWhatCanChangeTheAnswer) {
    const unsigned long kMask = SIOCGIFNETMASK, kAddr = SIOCGIFADDR;
    for (bool vlanModule : {false, true}) {
        SCOPED_TRACE(vlanModule ? "VLAN module present" : "VLAN module absent");
        fake::Kernel kernel;
        kernel.moduleError = vlanModule ? 0 : ENOENT;
        auto eth1 = On("203.0.113.1", "255.255.255.0");
        eth1.more.push_back({"eth1:1", "192.0.2.1", "255.255.255.0"});
        kernel.AddAll({{"lo", Loopback()},
                       {"eth0", On("198.51.100.1", "255.255.255.0")},
                       {"eth1", eth1},
                       {"eth2", fake::Device{}}});
        // A private address: the steps that can fail, nothing per interface,
        // the device list opened and never read.
        fake::Kernel priv = kernel;
        Answers privateHost({{AF_INET, "10.1.2.3"}});
        EXPECT_EQ(velk::resolve::DecideBypass(priv, privateHost.Head()), 0);
        EXPECT_EQ(priv.statPaths.size(), 1u);
        EXPECT_EQ(priv.listOpens, 1);
        EXPECT_EQ(priv.listReads, 0);
        EXPECT_EQ(priv.socketOpens, 1);
        EXPECT_THAT(priv.requests, IsEmpty());
        EXPECT_FALSE(priv.bothOpenSeen);

        // Off every subnet: the address list and, per address, the
        // request that it answers for and its netmask's, nothing else.
        const std::vector<unsigned long> kAddresses = {SIOCGIFCONF, kAddr, kMask, kAddr, kMask,
                                                       kAddr,       kMask, kAddr, kMask};
        fake::Kernel miss = kernel;
        Answers missHost({{AF_INET, "198.18.0.1"}});
        EXPECT_EQ(velk::resolve::DecideBypass(miss, missHost.Head()), 1);
        EXPECT_EQ(miss.requests, kAddresses);
        EXPECT_EQ(miss.listReads, 0);
        EXPECT_EQ(miss.dumps, 0);
        EXPECT_THAT(miss.accessPaths, IsEmpty());
        EXPECT_THAT(miss.vlanQueries, IsEmpty());

        // On the subnet of eth1's own address or of its alias: then the
        // list, and the flags of that interface (of every name with the
        // module, since any may be a VLAN) and its bridge-port test; no
        // request for the listing's own address.
        for (const char *host : {"203.0.113.50", "192.0.2.9"}) {
            SCOPED_TRACE(host);
            fake::Kernel pub = kernel;
            Answers publicHost({{AF_INET, host}});
            EXPECT_EQ(velk::resolve::DecideBypass(pub, publicHost.Head()), 0);
            std::vector<unsigned long> flags(vlanModule ? 4 : 1, SIOCGIFFLAGS);
            std::vector<unsigned long> expected = kAddresses;
            expected.insert(expected.end(), flags.begin(), flags.end());
            EXPECT_EQ(pub.requests, expected);
            EXPECT_EQ(pub.flagQueries,
                      vlanModule ? (std::vector<std::string>{"lo", "eth0", "eth1", "eth2"})
                                 : (std::vector<std::string>{"eth1"}));
            EXPECT_EQ(pub.accessPaths, std::vector<std::string>{"/sys/class/net/eth1/brport"});
        }
    }
}

// Secondary addresses and aliases: every IPv4 address of a listed device
// counts, by the device that its label names.  Only when the kernel gives
// no list of them does the listing's own address request decide, which
// gives the first address labelled with the device's name.
TEST(BypassFastPath, EveryAddressOfADeviceCountsByItsLabel) {
    auto with = [](fake::Device d, std::vector<fake::Address> more) {
        d.more = std::move(more);
        return d;
    };
    const fake::Device kOff = On("198.51.100.1", "255.255.255.0");
    const fake::Device kNone{};
    const struct {
        const char *what;
        std::vector<std::pair<std::string, fake::Device>> devices;
        int every;  // with the addresses listed
        int first;  // with neither an address list nor a dump
    } rows[] = {
        {"secondary address on the subnet",
         {{"eth0", with(kOff, {{"eth0", "203.0.113.1", "255.255.255.0"}})}},
         0,
         1},
        {"two more subnets, the last on it",
         {{"eth0", with(kOff, {{"eth0", "198.18.0.1", "255.255.255.0"},
                               {"eth0", "203.0.113.1", "255.255.255.0"}})}},
         0,
         1},
        {"primary on the subnet, secondary off it",
         {{"eth0",
           with(On("203.0.113.1", "255.255.255.0"), {{"eth0", "198.51.100.1", "255.255.255.0"}})}},
         0,
         0},
        {"alias on the subnet",
         {{"eth0", with(kOff, {{"eth0:1", "203.0.113.1", "255.255.255.0"}})}},
         0,
         1},
        {"only an alias, on the subnet",
         {{"eth0", with(kNone, {{"eth0:1", "203.0.113.1", "255.255.255.0"}})}},
         0,
         1},
        {"first address under another label, then one under the device's name",
         {{"eth0", with(kNone, {{"eth0:x", "198.51.100.1", "255.255.255.0"},
                                {"eth0", "203.0.113.1", "255.255.255.0"}})}},
         0,
         0},
        {"the same address twice, netmasks apart",
         {{"eth0",
           with(On("203.0.113.1", "255.255.255.255"), {{"eth0", "203.0.113.1", "255.255.255.0"}})}},
         0,
         1},
        {"an address labelled with another device's name, that device up",
         {{"eth0", with(kNone, {{"eth1", "203.0.113.1", "255.255.255.0"}})}, {"eth1", kNone}},
         0,
         1},
        {"another device's label, that device down",
         {{"eth0", with(kNone, {{"eth1", "203.0.113.1", "255.255.255.0"}})},
          {"eth1", On("198.51.100.1", "255.255.255.0", fake::kDown)}},
         1,
         1},
        {"another device's label on the subnet of that device's own",
         {{"eth0", with(kNone, {{"eth1", "198.51.100.1", "255.255.255.0"}})},
          {"eth1", On("203.0.113.1", "255.255.255.0")}},
         0,
         0},
        {"an empty label", {{"eth0", with(kNone, {{"", "203.0.113.1", "255.255.255.0"}})}}, 1, 1},
        {"a netmask of no bits", {{"eth0", On("198.51.100.1", "0.0.0.0")}}, 0, 0},
        {"address 0.0.0.0 of no bits", {{"eth0", On("0.0.0.0", "0.0.0.0")}}, 0, 0},
        {"a host route", {{"eth0", On("203.0.113.50", "255.255.255.255")}}, 0, 0},
        {"a loopback with a netmask of no bits",
         {{"lo", On("127.0.0.1", "0.0.0.0", IFF_UP | IFF_LOOPBACK | IFF_RUNNING)}},
         1,
         1},
        {"down, with a secondary on the subnet",
         {{"eth0", with(On("198.51.100.1", "255.255.255.0", fake::kDown),
                        {{"eth0", "203.0.113.1", "255.255.255.0"}})}},
         1,
         1},
        {"up, not running, with a secondary on the subnet",
         {{"eth0", with(On("198.51.100.1", "255.255.255.0", IFF_UP),
                        {{"eth0", "203.0.113.1", "255.255.255.0"}})}},
         1,
         1},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        fake::Kernel kernel;
        kernel.moduleError = ENOENT;
        kernel.AddAll(row.devices);
        EXPECT_EQ(ExpectSameAnswer(kernel, kPublic), row.every);
        // The same through the dump, and the listing's own requests alone.
        fake::Kernel dump = kernel;
        dump.addressListFails = true;
        EXPECT_EQ(ExpectSameAnswer(dump, kPublic), row.every);
        fake::Kernel neither = dump;
        neither.routeSocketFails = true;
        EXPECT_EQ(ExpectSameAnswer(neither, kPublic), row.first);
    }
}

// Any number of addresses is matched from one dump, and the answer stays
// the same however the kernel cuts it into datagrams, or when it fails;
// also when more labels than a table of them holds are on the subnet.
TEST(BypassFastPath, ManyAddressesComeFromOneDump) {
    const struct {
        int devices;
        int secondaries;  // further addresses of each device
        int onSubnet;     // devices from the last backwards with 203.0.113.x/24
        int upOnly = -1;  // the one device up, or -1: all of them
    } shapes[] = {{40, 0, 1},
                  {300, 0, 1},
                  {60, 9, 2},
                  {8, 700, 1},
                  {80, 0, 40},
                  {80, 3, 80},
                  // Of 40 labels on the subnet, the one up comes late in the
                  // dump (eth0, eth1, eth10 ...), past a table of 32.
                  {40, 0, 40, 5}};
    for (const auto &shape : shapes) {
        SCOPED_TRACE(std::to_string(shape.upOnly) + " up, " + std::to_string(shape.devices) +
                     " devices, " + std::to_string(shape.secondaries) + " more addresses each, " +
                     std::to_string(shape.onSubnet) + " on the subnet");
        fake::Kernel kernel;
        kernel.moduleError = ENOENT;
        std::vector<std::pair<std::string, fake::Device>> devices = {{"lo", Loopback()}};
        for (int i = 0; i < shape.devices; ++i) {
            const bool on = i >= shape.devices - shape.onSubnet;
            std::string addr =
                on ? "203.0.113." + std::to_string(1 + i % 200)
                   : "198." + std::to_string(18 + i / 250) + "." + std::to_string(i % 250) + ".1";
            fake::Device d = On(addr.c_str(), "255.255.255.0",
                                shape.upOnly < 0 || shape.upOnly == i ? fake::kUp : fake::kDown);
            for (int k = 0; k < shape.secondaries; ++k)
                d.more.push_back(
                    {"eth" + std::to_string(i),
                     "100.64." + std::to_string(k / 250) + "." + std::to_string(k % 250),
                     "255.255.255.255"});
            devices.push_back({"eth" + std::to_string(i), d});
        }
        kernel.AddAll(devices);
        // A host on no subnet: the dump alone, nothing per interface.
        fake::Kernel miss = kernel;
        Answers missHost({{AF_INET, "192.0.2.1"}});
        EXPECT_EQ(velk::resolve::DecideBypass(miss, missHost.Head()), 1);
        EXPECT_EQ(miss.dumps, 1);
        EXPECT_EQ(miss.listReads, 0);
        EXPECT_EQ(miss.requests, std::vector<unsigned long>{SIOCGIFCONF});
        for (std::size_t chunk : {std::size_t{4000}, std::size_t{100}, std::size_t{1}}) {
            for (int fault = 0; fault < 4; ++fault) {
                SCOPED_TRACE(std::to_string(chunk) + " bytes, fault " + std::to_string(fault));
                fake::Kernel k = kernel;
                k.dumpChunk = chunk;
                k.dumpError = fault == 1;
                k.dumpInterrupted = fault == 2;
                k.oneDescriptor = fault == 3;
                // Only the first 32 names count.
                EXPECT_EQ(ExpectSameAnswer(k, kPublic),
                          shape.devices - shape.onSubnet < 31 ? 0 : 1);
                EXPECT_EQ(ExpectSameAnswer(k, {{AF_INET, "198.18.5.9"}}),
                          5 < shape.devices - shape.onSubnet ? 0 : 1);
                ExpectSameAnswer(k, {{AF_INET, "100.64.0.0"}});
                EXPECT_EQ(ExpectSameAnswer(k, {{AF_INET, "192.0.2.1"}}), 1);
            }
        }
    }
}

// Random kernels and answers from one seed, so that a failure repeats.
class World {
public:
    explicit World(unsigned seed) : rng_(seed) {}

    fake::Kernel Kernel() {
        fake::Kernel k;
        if (Chance(25))
            k.moduleError = ENOENT;
        else if (Chance(3))
            k.moduleError = EACCES;
        else if (Chance(2))
            k.moduleMode = S_IFREG;
        k.listOpenFails = Chance(2);
        k.socketFails = Chance(2);
        k.oneDescriptor = Chance(10);
        k.addressListFails = Chance(5);
        k.routeSocketFails = Chance(5);
        k.dumpError = Chance(3);
        k.dumpInterrupted = Chance(3);
        if (Chance(20)) k.dumpChunk = static_cast<std::size_t>(Uniform(1, 400));
        if (Chance(2)) k.readErrorAt = Uniform(0, 800);
        if (Chance(10)) k.readChunk = static_cast<std::size_t>(Uniform(1, 200));
        k.interruptFirstRead = Chance(5);

        std::vector<std::string> names;
        if (Chance(85)) {
            names.push_back("lo");
            k.Add("lo", Chance(95) ? Loopback() : Device());
        }
        int count = Chance(15) ? Uniform(28, Chance(30) ? 70 : 40) : Uniform(0, 10);
        std::vector<std::string> bases;
        for (int i = 0; i < count; ++i) {
            std::string name;
            fake::Device d = Device();
            int kind = Uniform(0, 99);
            if (kind < 6) {
                name = "wlan" + std::to_string(i) + "mon." + std::to_string(i);
            } else if (kind < 10) {
                name = "averylongname" + std::to_string(100 + i);
            } else if (kind < 35 && !bases.empty()) {
                std::string base =
                    bases[static_cast<std::size_t>(Uniform(0, static_cast<int>(bases.size()) - 1))];
                name = base + "." + std::to_string(i);
                d.vlanRealDevice = Chance(90) ? base : "ghost" + std::to_string(i);
            } else {
                static const char *const kKinds[] = {"eth", "br", "bond", "ens"};
                name = kKinds[Uniform(0, 3)] + std::to_string(i);
                bases.push_back(name);
            }
            MoreAddresses(name, names, d);
            // Some listed names are gone by the time they are asked about.
            if (!Chance(6)) k.Add(name, d);
            names.push_back(name);
        }
        // Devices that the list does not name (yet): their addresses count
        // for nothing.
        if (Chance(10)) {
            fake::Device ghost = Device();
            MoreAddresses("late0", names, ghost);
            k.Add("late0", ghost);
        }
        // A VLAN may also stand before its real device in the list.
        if (Chance(30) && names.size() > 2)
            std::rotate(names.begin(), names.end() - 1, names.end());
        k.List(names);
        if (Chance(2)) k.deviceList += "garbage line\n";
        return k;
    }

    std::vector<Entry> Host() {
        static const char *const kPublicAddrs[] = {
            "198.51.100.7", "198.51.100.130", "203.0.113.50", "203.0.113.200",
            "192.0.2.2",    "100.100.1.1",    "172.32.0.1",   "192.169.0.1"};
        static const char *const kPrivateAddrs[] = {"10.1.2.3", "192.168.1.20", "127.0.0.1",
                                                    "172.20.0.1", "169.254.7.7"};
        static const char *const kV6[] = {"fd00::1",
                                          "2001:db8::1",
                                          "::1",
                                          "fe80::1",
                                          "ff02::1",
                                          "fbff::1",
                                          "::2",
                                          "::ffff:10.1.2.3",
                                          "::ffff:203.0.113.50",
                                          "::ffff:198.51.100.130",
                                          "::203.0.113.50"};
        std::vector<Entry> host;
        int n = Chance(3) ? 0 : Uniform(1, 4);
        for (int i = 0; i < n; ++i) {
            int kind = Uniform(0, 99);
            if (kind < 60)
                host.push_back({AF_INET, kPublicAddrs[Uniform(0, 7)]});
            else if (kind < 75)
                host.push_back({AF_INET, kPrivateAddrs[Uniform(0, 4)]});
            else if (kind < 95)
                host.push_back({AF_INET6, kV6[Uniform(0, 10)]});
            else
                host.push_back({AF_UNIX, ""});
        }
        return host;
    }

private:
    bool Chance(int percent) { return Uniform(0, 99) < percent; }
    int Uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

    // Secondary addresses and aliases, labelled mostly as the kernel and
    // iproute2 label them, sometimes with another device's name or none.
    void MoreAddresses(const std::string &name, const std::vector<std::string> &others,
                       fake::Device &d) {
        if (!Chance(30)) return;
        int n = Uniform(1, 3);
        for (int i = 0; i < n; ++i) {
            fake::Address a;
            int kind = Uniform(0, 99);
            if (kind < 50)
                a.label = name;
            else if (kind < 85)
                a.label = name + ":" + std::to_string(i);
            else if (kind < 95 && !others.empty())
                a.label = others[static_cast<std::size_t>(
                    Uniform(0, static_cast<int>(others.size()) - 1))];
            else
                a.label = "";
            const auto &net = Net();
            a.addr = net.addr;
            a.netmask = net.mask;
            d.more.push_back(a);
        }
    }

    struct NetText {
        const char *addr, *mask;
    };
    const NetText &Net() {
        static const NetText kNets[] = {
            {"198.51.100.1", "255.255.255.0"},   {"198.51.100.200", "255.255.255.128"},
            {"203.0.113.1", "255.255.255.0"},    {"203.0.113.129", "255.255.255.128"},
            {"192.0.2.1", "255.255.255.252"},    {"100.64.0.1", "255.192.0.0"},
            {"203.0.113.9", "255.255.255.255"},  {"198.51.100.77", "0.0.0.0"},
            {"203.0.113.50", "255.255.255.255"}, {"0.0.0.0", "255.255.255.0"},
        };
        return kNets[Uniform(0, 9)];
    }

    fake::Device Device() {
        fake::Device d;
        int flags = IFF_BROADCAST | IFF_MULTICAST;
        if (Chance(85)) flags |= IFF_UP;
        if (Chance(80)) flags |= IFF_RUNNING;
        if (Chance(4)) flags |= IFF_POINTOPOINT;
        if (Chance(10)) flags |= IFF_SLAVE;
        if (Chance(10)) flags |= IFF_MASTER;
        if (Chance(3)) flags |= IFF_LOOPBACK;
        if (Chance(5)) flags |= 0x8000;  // the top bit: a negative word
        d.flags = static_cast<short>(flags);
        d.bridgePort = Chance(12);
        d.flagsFail = Chance(3);
        if (Chance(85)) {
            const auto &net = Net();
            d.addr = net.addr;
            if (Chance(92)) d.netmask = net.mask;
        }
        return d;
    }

    std::mt19937 rng_;
};

TEST(BypassFastPath, AnswersAsTheWholeListingOnRandomKernels) {
    constexpr int kCases = 20000;
    int answers[3] = {};
    int byInterface = 0;  // a bypass that only an interface gave
    int byRemoval = 0;    // an answer that the removal of real devices changed
    // Public hosts decided from the address list with netmask requests, from
    // the dump; without reading the device list, after reading it.
    int byPath[4] = {};
    int byCrowd = 0;  // a socket made again with the list closed
    for (int seed = 0; seed < kCases; ++seed) {
        SCOPED_TRACE(seed);
        World world(static_cast<unsigned>(seed));
        fake::Kernel kernel = world.Kernel();
        std::vector<Entry> host = world.Host();
        fake::Kernel fast;
        int answer = ExpectSameAnswer(kernel, host, &fast);
        if (::testing::Test::HasFailure()) return;
        ++answers[answer + 1];
        const bool listed = fast.listReads > 0;
        const bool addressed =
            std::find(fast.requests.begin(), fast.requests.end(),
                      static_cast<unsigned long>(SIOCGIFCONF)) != fast.requests.end();
        if (addressed) {
            ++byPath[fast.dumps > 0 ? 1 : 0];
            ++byPath[listed ? 3 : 2];
            byCrowd += kernel.oneDescriptor ? 1 : 0;
        }

        if (answer == 0 && NeedsInterfaces(host)) {
            // Without interfaces the same addresses would not bypass.
            fake::Kernel bare = kernel;
            bare.devices.clear();
            Answers a(host);
            byInterface += WholeListingThenWalk(bare, a.Head()) != 0;
        }
        fake::Kernel noVlans = kernel;
        for (auto &[name, d] : noVlans.devices) d.vlanRealDevice.clear();
        Answers a(host);
        byRemoval += WholeListingThenWalk(noVlans, a.Head()) != answer;
    }
    // The cases reached every kind of answer and the rules that decide them.
    EXPECT_GT(answers[0], kCases / 50);
    EXPECT_GT(answers[1], kCases / 10);
    EXPECT_GT(answers[2], kCases / 10);
    EXPECT_GT(byInterface, kCases / 20);
    EXPECT_GT(byRemoval, kCases / 200);
    for (int n : byPath) EXPECT_GT(n, kCases / 100);
    EXPECT_GT(byCrowd, kCases / 1000);
}

}  // namespace
