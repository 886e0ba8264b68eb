// The bypass decision and the URL resolution, with real name resolution and
// real interfaces in the test's own namespaces.
#include <string>

#include <gtest/gtest.h>

#include "fixture.h"
#include "run_ip.h"
#include "sentinel.h"
#include "velkproxy.h"

namespace {

// Hosts of the test's own, resolved through files only.
constexpr char kHosts[] =
    "127.0.0.1 localhost\n"
    "192.168.1.20 private.test\n"
    "203.0.113.7 public.test\n"
    "203.0.113.8 public-first.test\n"
    "10.1.2.3 public-first.test\n"
    "10.1.2.4 private-first.test\n"
    "203.0.113.9 private-first.test\n"
    "fd00::1 ula.test\n"
    "2001:db8::1 global6.test\n";

class BypassTest : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        sandbox::WriteFile("/etc/hosts", kHosts, 0644);
        sandbox::WriteFile("/etc/nsswitch.conf", "hosts: files\n", 0644);
        // Other tests' interfaces live in other namespaces; this one starts
        // with loopback alone.
        for (const char *name : {"v0", "v2"}) test_ip::Run(std::string("link del ") + name);
    }

    // A veth pair v0/v1 with `cidr` on v0, both up unless `peer_up` is false.
    static void Veth(const std::string &cidr, bool peer_up) {
        ASSERT_TRUE(test_ip::RunAll({"link add v0 type veth peer name v1",
                                     "addr add " + cidr + " dev v0", "link set v0 up"}));
        if (!peer_up) return;
        ASSERT_TRUE(test_ip::Run("link set v1 up"));
        ASSERT_TRUE(test_ip::WaitRunning({"v0"}));
    }

    // Makes the enumeration fail: its module entry becomes a regular file.
    void BreakEnumeration() {
        ASSERT_TRUE(mounts_.Mount("tmpfs", "/sys/module", "tmpfs"));
        sandbox::WriteFile("/sys/module/8021q", "", 0644);
    }
};

TEST_F(BypassTest, SwitchOffNeedsTheProxyWithoutResolving) {
    WriteConf("bypass_enabled=no\n");
    for (const char *host : {"10.1.2.3", "name.invalid", "", static_cast<const char *>(nullptr)}) {
        SCOPED_TRACE(host == nullptr ? "null" : host);
        EXPECT_EQ(VELKProxyIsNeedProxy(host), 1);
    }
}

TEST_F(BypassTest, DecidesByTheAddressesOfTheHost) {
    // No bypass key at all: the switch defaults to on.
    WriteConf("proxy_enabled=yes\n");
    const struct {
        const char *host;
        int expected;
    } rows[] = {
        {"127.0.0.1", 0},
        {"10.1.2.3", 0},
        {"private.test", 0},
        {"172.16.5.5", 0},
        {"169.254.1.1", 0},
        {"fd00::1", 0},
        {"fe80::1", 0},
        {"ff02::1", 0},
        {"ula.test", 0},
        {"public-first.test", 0},
        {"private-first.test", 0},
        {"203.0.113.7", 1},
        {"public.test", 1},
        {"::1", 1},
        {"2001:db8::1", 1},
        {"global6.test", 1},
        {"fbff::1", 1},
        {"name.invalid", -1},
        {"", -1},
        {nullptr, -1},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.host == nullptr ? "null" : row.host);
        EXPECT_EQ(VELKProxyIsNeedProxy(row.host), row.expected);
    }
}

TEST_F(BypassTest, PresentEmptySwitchIsOff) {
    WriteConf("bypass_enabled=\n");
    EXPECT_EQ(VELKProxyIsNeedProxy("10.1.2.3"), 1);
}

TEST_F(BypassTest, RunningInterfacesSubnetIsReachedDirectly) {
    ASSERT_NO_FATAL_FAILURE(Veth("203.0.113.1/24", true));
    EXPECT_EQ(VELKProxyIsNeedProxy("203.0.113.50"), 0);
    EXPECT_EQ(VELKProxyIsNeedProxy("public.test"), 0);
    EXPECT_EQ(VELKProxyIsNeedProxy("198.51.100.7"), 1);
    // IPv6 addresses never match an interface's IPv4 subnet.
    EXPECT_EQ(VELKProxyIsNeedProxy("2001:db8::1"), 1);
}

TEST_F(BypassTest, InterfaceThatIsUpButNotRunningDoesNotCount) {
    ASSERT_NO_FATAL_FAILURE(Veth("203.0.113.1/24", false));
    EXPECT_EQ(VELKProxyIsNeedProxy("203.0.113.50"), 1);
}

TEST_F(BypassTest, FailingEnumerationFailsEvenAPrivateAddress) {
    ASSERT_NO_FATAL_FAILURE(BreakEnumeration());
    EXPECT_EQ(VELKProxyIsNeedProxy("127.0.0.1"), -1);
    EXPECT_EQ(VELKProxyIsNeedProxy("203.0.113.7"), -1);
    // With the switch off nothing is enumerated.
    WriteConf("bypass_enabled=no\n");
    sandbox::RemoveAll(kCache);
    EXPECT_EQ(VELKProxyIsNeedProxy("127.0.0.1"), 1);
}

constexpr char kProxies[] =
    "proxy_enabled=yes\n"
    "http_host=hp.example\n"
    "http_port=8080\n"
    "https_host=sp.example\n"
    "https_port=8443\n";

TEST_F(BypassTest, UrlResolutionPicksTheProxyOfTheUrlsType) {
    const struct {
        const char *url;
        bool adv;
        int expected;
        const char *text;  // null: the buffer keeps its bytes
    } rows[] = {
        {"https://203.0.113.9/", true, 1, "sp.example:8443"},
        {"HTTPS://public.test/x", true, 1, "sp.example:8443"},
        {"https://203.0.113.9/", false, 1, "hp.example:8080"},
        {"http://203.0.113.9/", true, 1, "hp.example:8080"},
        {"ftp://203.0.113.9/", true, 1, "hp.example:8080"},
        {"203.0.113.9:443/path", true, 1, "hp.example:8080"},
        {"https://10.1.2.3/", true, 0, nullptr},
        {"http://private.test:8080/", true, 0, nullptr},
        {"  http://127.0.0.1/", true, 0, nullptr},
        {"http://name.invalid/", true, -1, nullptr},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.url);
        WriteConf(std::string(kProxies) + (row.adv ? "adv_enabled=yes\n" : ""));
        sandbox::RemoveAll(kCache);
        sentinel::Buffer buf(64);
        EXPECT_EQ(VELKProxyGetAddrByUrl(row.url, buf.data(), buf.size()), row.expected);
        EXPECT_TRUE(row.text != nullptr ? buf.Holds(row.text) : buf.Untouched());
    }
}

// The host that the client connects to is the one decided for: user
// information, queries, fragments and brackets are taken apart.
TEST_F(BypassTest, UrlResolutionDecidesForTheHostTheClientConnectsTo) {
    WriteConf(kProxies);
    const struct {
        const char *url;
        int expected;
    } rows[] = {
        {"http://user:pw@10.1.2.3/", 0},    {"http://10.0.0.5:80@203.0.113.9/", 1},
        {"http://10.1.2.3?q=1", 0},         {"http://10.1.2.3#top", 0},
        {"http://203.0.113.9?10.1.2.3", 1}, {"http://[fd00::1]:8080/", 0},
        {"http://[2001:db8::1]/", 1},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.url);
        sentinel::Buffer buf(64);
        EXPECT_EQ(VELKProxyGetAddrByUrl(row.url, buf.data(), buf.size()), row.expected);
        EXPECT_TRUE(row.expected == 1 ? buf.Holds("hp.example:8080") : buf.Untouched());
    }
}

TEST_F(BypassTest, UrlResolutionPassesOnTheAddressQuerysAnswer) {
    WriteConf(kProxies);
    sentinel::Buffer buf(64);
    // "hp.example:8080" is 15 characters: 16 bytes fit, 15 do not.
    EXPECT_EQ(VELKProxyGetAddrByUrl("http://203.0.113.9/", buf.data(), 15), -1);
    EXPECT_TRUE(buf.Untouched());
    EXPECT_EQ(VELKProxyGetAddrByUrl("http://203.0.113.9/", buf.data(), 16), 1);
    EXPECT_TRUE(buf.Holds("hp.example:8080"));

    WriteConf("proxy_enabled=no\nhttp_host=hp.example\n");
    sandbox::RemoveAll(kCache);
    buf.Refill();
    EXPECT_EQ(VELKProxyGetAddrByUrl("http://203.0.113.9/", buf.data(), buf.size()), 0);
    EXPECT_TRUE(buf.Holds(""));
    // Unresolvable: a failure, also while the proxy is off.
    EXPECT_EQ(VELKProxyGetAddrByUrl("http://name.invalid/", buf.data(), buf.size()), -1);
}

TEST_F(BypassTest, UrlResolutionRefusesBadArgumentsBeforeAnything) {
    WriteConf(kProxies);
    sentinel::Buffer buf(8);
    EXPECT_EQ(VELKProxyGetAddrByUrl(nullptr, buf.data(), buf.size()), -1);
    EXPECT_EQ(VELKProxyGetAddrByUrl("http://203.0.113.9/", nullptr, 8), -1);
    EXPECT_EQ(VELKProxyGetAddrByUrl("http://203.0.113.9/", buf.data(), 0), -1);
    EXPECT_EQ(VELKProxyGetAddrByUrl("http://203.0.113.9/", buf.data(), -1), -1);
    EXPECT_TRUE(buf.Untouched());
    // Nothing was read: the cache was never built.
    EXPECT_FALSE(sandbox::Exists(kCache));
}

TEST_F(BypassTest, UrlResolutionFailsWhenTheEnumerationFails) {
    WriteConf(kProxies);
    ASSERT_NO_FATAL_FAILURE(BreakEnumeration());
    sentinel::Buffer buf(64);
    EXPECT_EQ(VELKProxyGetAddrByUrl("http://127.0.0.1/", buf.data(), buf.size()), -1);
    EXPECT_TRUE(buf.Untouched());
}

}  // namespace
