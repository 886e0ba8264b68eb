// SPDX-License-Identifier: MIT
// The configuration's no_proxy list: curl's NO_PROXY rules, names matched
// without a lookup, resolved names matched by network, and bypass_enabled
// governing only the automatic rules.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "dns_responder.h"
#include "fixture.h"
#include "run_ip.h"
#include "sentinel.h"
#include "velkproxy.h"

namespace {

constexpr char kProxies[] =
    "proxy_enabled=yes\nadv_enabled=yes\n"
    "http_host=hp.example\nhttp_port=8080\nhttps_host=sp.example\nhttps_port=8443\n";

constexpr char kHosts[] =
    "203.0.113.7 public.test\n"
    "203.0.113.8 two.test\n"
    "10.1.2.3 two.test\n"
    "192.168.1.20 private.test\n"
    "2001:db8::1 global6.test\n"
    "::ffff:198.51.100.9 mapped.test\n";

class NoProxyTest : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        ResolveFromHosts(kHosts);
    }

    // The decision for `host` with `list` and the automatic rules as given.
    static int Decide(const std::string &list, const char *host, bool automatic = false) {
        WriteConf(std::string(kProxies) + "bypass_enabled=" + (automatic ? "yes" : "no") +
                  "\nno_proxy=" + list + "\n");
        sandbox::RemoveAll(kCache);
        return VELKProxyIsNeedProxy(host);
    }

    // Names resolved by the name server on 127.0.0.1 alone, asked once
    // with a timeout of a second.
    static void ResolveByNameServer() {
        sandbox::WriteFile("/etc/nsswitch.conf", "hosts: dns\n", 0644);
        sandbox::RemoveAll("/etc/resolv.conf");
        sandbox::WriteFile("/etc/resolv.conf",
                           "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n", 0644);
    }
};

// curl's rules as its manual gives them, with the edge cases it names, and
// the ones this library adds: a listed network holds the addresses a name
// resolves to.  The automatic rules are off, so only the list can bypass.
TEST_F(NoProxyTest, CurlsRulesAsATable) {
    const struct {
        const char *list;
        const char *host;
        bool direct;
    } cases[] = {
        // "*" alone matches every host, name or address; blanks around it
        // are blanks around an entry.
        {"*", "anything.example", true},
        {"*", "203.0.113.7", true},
        {" * ", "::1", true},
        // It is no wildcard within a name, nor among other entries.
        {"*.ample.com", "www.ample.com", false},
        {"other.org,*", "anything.example", false},
        // A name matches itself and every name below it, not a name that
        // merely ends in it.
        {"ample.com", "ample.com", true},
        {"ample.com", "www.ample.com", true},
        {"ample.com", "a.b.ample.com", true},
        {"ample.com", "www.example.com", false},
        {"ample.com", "ample.com.org", false},
        {"local.com", "www.notlocal.com", false},
        {"www.ample.com", "ample.com", false},
        // A leading dot changes nothing.
        {".ample.com", "ample.com", true},
        {".ample.com", "www.ample.com", true},
        {".ample.com", "example.com", false},
        // Case and a trailing dot, of the entry or of the host.
        {"AMPLE.Com", "www.ample.COM", true},
        {"ample.com.", "www.ample.com", true},
        {"ample.com", "www.ample.com.", true},
        {".ample.com.", "ample.com.", true},
        // A comma-separated list; blanks around entries and empty entries.
        {" first.org ,\tample.com , last.net", "ample.com", true},
        {",,ample.com,", "www.ample.com", true},
        {"first.org,last.net", "ample.com", false},
        {"", "ample.com", false},
        // A blank inside an entry makes it no name.
        {"ample com", "ample.com", false},
        // A host that is no host (a port, a blank) is matched by nothing.
        {"ample.com", "www.ample.com:80", false},
        {"ample.com", "a b.ample.com", false},
        // An entry with a port matches nothing, not even its host.
        {"ample.com:8080", "ample.com", false},
        {"203.0.113.7:80", "203.0.113.7", false},
        {"[2001:db8::1]:443", "2001:db8::1", false},
        {"ample.com:8080,www.ample.com", "www.ample.com", true},
        // Addresses and CIDR networks match literal hosts.
        {"203.0.113.7", "203.0.113.7", true},
        {"203.0.113.7", "203.0.113.8", false},
        {"203.0.113.0/24", "203.0.113.200", true},
        {"203.0.113.0/24", "203.0.114.1", false},
        {"203.0.112.0/23", "203.0.113.1", true},
        {"203.0.113.128/25", "203.0.113.127", false},
        {"0.0.0.0/0", "198.51.100.1", true},
        {"203.0.113.7/33", "203.0.113.7", false},
        {"2001:db8::1", "2001:db8::1", true},
        {"2001:db8::1", "[2001:db8::1]", true},
        {"2001:db8::/32", "2001:db8:ffff::5", true},
        {"2001:db8::/32", "2001:db9::5", false},
        {"2001:DB8:0:0::1", "2001:db8::1", true},
        {"[2001:db8::1]", "2001:db8::1", true},
        {"::/0", "2001:db8::1", true},
        {"::/0", "203.0.113.7", false},
        // An address entry is no name: it matches no name by its text.
        {"10.1.2.3", "x.10.1.2.3", false},
        // A name entry is no address: an address host is not a name.
        {"example", "203.0.113.7", false},
        // An IPv4-mapped address is also the IPv4 address it holds.
        {"198.51.100.0/24", "::ffff:198.51.100.9", true},
        // Resolved names: any of their addresses in a listed network.
        {"203.0.113.0/24", "public.test", true},
        {"203.0.113.8", "two.test", true},
        {"10.0.0.0/8", "two.test", true},
        {"10.1.2.4", "two.test", false},
        {"2001:db8::/64", "global6.test", true},
        {"198.51.100.9", "mapped.test", true},
        {"198.51.100.0/24", "public.test", false},
        // A name is matched by name first; an unknown one goes to the proxy.
        {"10.0.0.0/8,unknown.test", "www.unknown.test", true},
        {"10.0.0.0/8", "unknown.test", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string("no_proxy=") + c.list + " host " + c.host);
        EXPECT_EQ(Decide(c.list, c.host), c.direct ? 0 : 1);
    }
}

// Each thread keeps the last list it matched, taken apart: a list changed
// by one byte, at its end and at the same length, or shortened, or gone,
// is the one that the very next call applies, and the call after it too.
TEST_F(NoProxyTest, AChangedListIsSeenByTheNextCall) {
    std::string names;
    for (int i = 0; i < 60; ++i) names += "dept-" + std::to_string(i) + ".corp.example,";
    const struct {
        std::string list;
        const char *host;
        bool direct;
    } steps[] = {
        {names + "www.corp.example", "www.corp.example", true},
        {names + "www.corp.exampla", "www.corp.example", false},
        {names + "www.corp.example", "www.corp.example", true},
        {names + "203.0.113.0/24", "203.0.113.7", true},
        {names + "203.0.114.0/24", "203.0.113.7", false},
        {names + "203.0.113.0/24", "public.test", true},
        {names + "www.corp.example", "public.test", false},
        {names + "www.corp.example,x", "www.corp.example", true},
        {names + "www.corp.exampl", "www.corp.example", false},
        {"", "dept-1.corp.example", false},
        {names, "dept-1.corp.example", true},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.list.substr(std::min(names.size(), step.list.size())) + " host " +
                     step.host);
        EXPECT_EQ(Decide(step.list, step.host), step.direct ? 0 : 1);
        EXPECT_EQ(VELKProxyIsNeedProxy(step.host), step.direct ? 0 : 1);
    }
}

// bypass_enabled governs only the automatic rules: the list applies with
// it on and off, and without the key every answer is the automatic one.
TEST_F(NoProxyTest, TheSwitchGovernsOnlyTheAutomaticRules) {
    const struct {
        const char *host;
        bool listed;  // by the list below
        bool local;   // by the automatic rules
    } hosts[] = {
        {"www.corp.example", true, false}, {"public.test", true, false},  // by its network
        {"private.test", false, true},                                    // 192.168.1.20
        {"10.9.9.9", false, true},         {"203.0.113.99", false, false},
        {"global6.test", false, false},
    };
    for (const auto &h : hosts) {
        for (bool automatic : {true, false}) {
            for (bool with_list : {true, false}) {
                SCOPED_TRACE(std::string(h.host) + (automatic ? " bypass on" : " bypass off") +
                             (with_list ? " listed" : " no list"));
                const bool direct = (with_list && h.listed) || (automatic && h.local);
                EXPECT_EQ(
                    Decide(with_list ? "corp.example, 203.0.113.0/28" : "", h.host, automatic),
                    direct ? 0 : 1);
            }
        }
    }
}

// The URL resolution applies the list too: a listed host answers 0 with the
// buffer untouched, also for an IPv6 literal in brackets with a port.
TEST_F(NoProxyTest, UrlResolutionLeavesTheBufferOfAListedHostUntouched) {
    WriteConf(std::string(kProxies) + "no_proxy=corp.example,2001:db8::/32\n");
    for (const char *url :
         {"https://www.corp.example/", "http://[2001:db8::5]:8080/x", "https://CORP.EXAMPLE./"}) {
        SCOPED_TRACE(url);
        sentinel::Buffer buf(64);
        EXPECT_EQ(VELKProxyGetAddrByUrl(url, buf.data(), buf.size()), 0);
        EXPECT_TRUE(buf.Untouched());
    }
    sentinel::Buffer buf(64);
    EXPECT_EQ(VELKProxyGetAddrByUrl("https://public.test/", buf.data(), buf.size()), 1);
    EXPECT_TRUE(buf.Holds("sp.example:8443"));
}

// A listed name is decided before any lookup: a name server that fails
// every query is never asked for it, with the automatic rules on or off and
// with networks in the list that an unlisted name is resolved for.
TEST_F(NoProxyTest, AListedNameIsNeverResolved) {
    ResolveByNameServer();
    dns::Responder server(dns::Reply::kServFail, {});
    ASSERT_TRUE(server.bound()) << std::strerror(errno);
    for (bool automatic : {true, false}) {
        SCOPED_TRACE(automatic ? "bypass on" : "bypass off");
        for (const char *host : {"corp.example", "www.corp.example", "203.0.113.9"}) {
            SCOPED_TRACE(host);
            EXPECT_EQ(Decide("corp.example,203.0.113.0/24", host, automatic), 0);
            sentinel::Buffer buf(64);
            const std::string url = std::string("http://") + host + "/";
            EXPECT_EQ(VELKProxyGetAddrByUrl(url.c_str(), buf.data(), buf.size()), 0);
            EXPECT_TRUE(buf.Untouched());
        }
        EXPECT_EQ(server.queries(), 0);
        EXPECT_EQ(Decide("*", "anything.example", automatic), 0);
        EXPECT_EQ(server.queries(), 0);
    }
    // An unlisted name is asked of the server, which fails: the proxy.
    EXPECT_EQ(Decide("corp.example,203.0.113.0/24", "other.example", false), 1);
    EXPECT_GT(server.queries(), 0);
}

// With the automatic rules off and names alone in the list, an unlisted
// host is not resolved either: the answer is the one without the list.
TEST_F(NoProxyTest, NamesAloneNeverResolveAnUnlistedHost) {
    ResolveByNameServer();
    dns::Responder server(dns::Reply::kServFail, {});
    ASSERT_TRUE(server.bound()) << std::strerror(errno);
    EXPECT_EQ(Decide("corp.example, other.org:80, bad entry", "www.example.net"), 1);
    EXPECT_EQ(server.queries(), 0);
}

// A listed host needs neither the interfaces nor the resolver: an
// enumeration that fails changes nothing for it, and fails the others.
TEST_F(NoProxyTest, AListedHostIsDecidedWithoutTheInterfaces) {
    ASSERT_TRUE(mounts_.Mount("tmpfs", "/sys/module", "tmpfs"));
    sandbox::WriteFile("/sys/module/8021q", "", 0644);
    EXPECT_EQ(Decide("corp.example,203.0.113.0/24", "www.corp.example", true), 0);
    EXPECT_EQ(Decide("corp.example,203.0.113.0/24", "public.test", true), 0);
    EXPECT_EQ(Decide("corp.example,203.0.113.0/24", "10.1.2.3", true), -1);
}

}  // namespace
