// SPDX-License-Identifier: MIT
// env's no_proxy against the library's own decision: every address at the
// edges of each entry, and every literal of the shared table of hosts, is
// bypassed by VELKProxyIsNeedProxy exactly when an entry covers it.
#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "command_fixture.h"
#include "velkproxy.h"

namespace cli_test {
namespace {

struct Address {
    int family = AF_UNSPEC;
    std::array<unsigned char, 16> bytes{};
    std::size_t size() const { return family == AF_INET ? 4 : 16; }
};

std::optional<Address> Parse(const std::string &text) {
    Address a;
    if (inet_pton(AF_INET, text.c_str(), a.bytes.data()) == 1)
        a.family = AF_INET;
    else if (inet_pton(AF_INET6, text.c_str(), a.bytes.data()) == 1)
        a.family = AF_INET6;
    else
        return std::nullopt;
    return a;
}

std::string Text(const Address &a) {
    char text[INET6_ADDRSTRLEN];
    return inet_ntop(a.family, a.bytes.data(), text, sizeof text) ? text : "?";
}

// One no_proxy entry as the programs that understand CIDR read it.
struct Entry {
    std::string text;
    std::optional<Address> network;  // nothing: a name
    int length = 0;

    bool Covers(const std::string &host) const {
        if (!network) return host == text;
        std::optional<Address> a = Parse(host);
        if (!a || a->family != network->family) return false;
        for (int bit = 0; bit < length; ++bit) {
            int mask = 0x80 >> (bit % 8);
            if ((a->bytes[bit / 8] & mask) != (network->bytes[bit / 8] & mask)) return false;
        }
        return true;
    }

    // The first and last addresses inside, and their neighbours outside.
    std::vector<std::string> Edges() const {
        if (!network) return {text};
        Address first = *network, last = *network;
        for (std::size_t bit = static_cast<std::size_t>(length); bit < first.size() * 8; ++bit) {
            first.bytes[bit / 8] &= static_cast<unsigned char>(~(0x80 >> (bit % 8)));
            last.bytes[bit / 8] |= static_cast<unsigned char>(0x80 >> (bit % 8));
        }
        std::vector<std::string> edges = {Text(first), Text(last)};
        if (Step(first, -1)) edges.push_back(Text(first));
        if (Step(last, +1)) edges.push_back(Text(last));
        return edges;
    }

    static bool Step(Address &a, int by) {
        for (std::size_t i = a.size(); i-- > 0;) {
            unsigned char before = a.bytes[i];
            a.bytes[i] = static_cast<unsigned char>(before + by);
            if ((by > 0 && before != 0xff) || (by < 0 && before != 0x00)) return true;
        }
        return false;  // wrapped: there is no neighbour
    }
};

std::vector<Entry> Entries(const std::string &no_proxy) {
    std::vector<Entry> entries;
    std::istringstream list(no_proxy);
    for (std::string item; std::getline(list, item, ',');) {
        Entry e{item, std::nullopt, 0};
        std::size_t slash = item.find('/');
        std::string base = item.substr(0, slash);
        // An IPv6 literal in brackets, as URLs write it.
        if (base.size() > 2 && base.front() == '[' && base.back() == ']')
            base = base.substr(1, base.size() - 2);
        e.network = Parse(base);
        if (e.network)
            e.length = slash == std::string::npos ? static_cast<int>(e.network->size() * 8)
                                                  : std::stoi(item.substr(slash + 1));
        entries.push_back(e);
    }
    return entries;
}

// The address literals of the shared table of hosts (the first column).
std::vector<std::string> TableLiterals() {
    std::vector<std::string> out;
    std::ifstream table(VELKPROXY_HOSTS_TABLE);
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::string host = line.substr(0, line.find('\t'));
        if (Parse(host)) out.push_back(host);
    }
    return out;
}

TEST_F(Command, EnvNoProxyAgreesWithTheBypassDecision) {
    ASSERT_NO_FATAL_FAILURE(BuildInterfaces());
    Conf(kOn);
    Result env = Cli({"env"});
    ASSERT_EQ(env.status, 0) << env;
    const std::string prefix = "export no_proxy='";
    std::size_t at = env.out.find(prefix);
    ASSERT_NE(at, std::string::npos) << env;
    std::string no_proxy = env.out.substr(at + prefix.size());
    no_proxy = no_proxy.substr(0, no_proxy.find('\''));
    std::vector<Entry> entries = Entries(no_proxy);
    ASSERT_FALSE(entries.empty());

    std::vector<std::string> probes = {"localhost", "198.51.100.1", "2001:db8::1"};
    for (const Entry &e : entries)
        for (const std::string &edge : e.Edges()) probes.push_back(edge);
    std::vector<std::string> literals = TableLiterals();
    EXPECT_GE(literals.size(), 10u) << "the shared table of hosts: " << VELKPROXY_HOSTS_TABLE;
    probes.insert(probes.end(), literals.begin(), literals.end());

    for (const std::string &host : probes) {
        // An IPv4-mapped address is decided as its IPv4 address, which no
        // entry can say to the programs (velkproxy(1) names it).
        if (host.rfind("::ffff:", 0) == 0) continue;
        bool covered = false;
        for (const Entry &e : entries) covered = covered || e.Covers(host);
        EXPECT_EQ(VELKProxyIsNeedProxy(host.c_str()), covered ? 0 : 1)
            << host << (covered ? " is in no_proxy " : " is not in no_proxy ") << no_proxy;
    }
}

// no_proxy as env prints it now.
std::string NoProxy(const Result &env) {
    const std::string prefix = "export no_proxy='";
    std::size_t at = env.out.find(prefix);
    if (at == std::string::npos) return "";
    std::string value = env.out.substr(at + prefix.size());
    return value.substr(0, value.find('\''));
}

TEST_F(Command, EnvNoProxyListsTheNamesOfEtcHostsThatTheDecisionBypasses) {
    ASSERT_NO_FATAL_FAILURE(BuildInterfaces());
    // The names of the shared table, with aliases, comments, a second line
    // for a name (the first address is the resolver's), case, and names no
    // client could read as one entry.
    std::string hosts =
        "127.0.0.1 localhost\n"
        "# 10.0.0.1 commented.test\n"
        "10.1.1.1 lan.test lan-alias # a comment\n"
        "203.0.113.9 LAN.TEST twice.test\n"
        "192.0.2.40 on-bridge.test\n"
        "203.0.113.10 far.test\n"
        "2001:db8::9 far6.test\n"
        "fe80::1 link6.test\n"
        "10.1.1.2 bad,comma.test quote'd.test\n";
    std::vector<std::string> names = {"lan.test", "lan-alias", "twice.test", "on-bridge.test",
                                      "far.test", "far6.test", "link6.test", "commented.test"};
    std::ifstream table(VELKPROXY_HOSTS_TABLE);
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string host, address;
        fields >> host >> address;
        if (address != "-" && host != "localhost") {
            hosts += address + " " + host + "\n";
            names.push_back(host);
        }
    }
    sandbox::WriteFile("/etc/hosts", hosts);
    Conf(kOn);
    Result env = Cli({"env"});
    ASSERT_EQ(env.status, 0) << env;
    EXPECT_EQ(env.err, "");
    std::vector<Entry> entries = Entries(NoProxy(env));
    for (const std::string &name : names) {
        bool listed = false;
        for (const Entry &e : entries) listed = listed || (!e.network && e.text == name);
        EXPECT_EQ(listed, VELKProxyIsNeedProxy(name.c_str()) == 0)
            << name << (listed ? " is" : " is not") << " in no_proxy " << NoProxy(env);
    }
    // Each name once, whatever its case; nothing a client would split.
    for (const Entry &e : entries) {
        EXPECT_EQ(e.text.find_first_of("'\"; "), std::string::npos) << e.text;
        EXPECT_NE(e.text, "LAN.TEST");
        EXPECT_NE(e.text, "bad");
    }
    // Bypass off: no names, as no entries.
    Conf(kOn + "bypass_enabled=no\n");
    EXPECT_EQ(NoProxy(Cli({"env"})), "");
}

TEST_F(Command, EnvLivesWithoutEtcHosts) {
    sandbox::RemoveAll("/etc/hosts");
    Conf(kOn);
    Result env = Cli({"env"});
    EXPECT_EQ(env.status, 0) << env;
    EXPECT_EQ(NoProxy(env),
              "localhost,127.0.0.1,::1,[::1],10.0.0.0/8,127.0.0.0/8,169.254.0.0/16,"
              "172.16.0.0/12,192.168.0.0/16,fc00::/6");
}

}  // namespace
}  // namespace cli_test
