// SPDX-License-Identifier: MIT
// The bypass decision and the URL resolution, with real name resolution and
// real interfaces in the test's own namespaces.
#include <fcntl.h>
#include <net/if.h>
#include <netdb.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dns_responder.h"
#include "fixture.h"
#include "reference_walk.h"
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
    "2001:db8::1 global6.test\n"
    "::1 loop6.test\n"
    "::ffff:10.1.2.3 mapped-private.test\n"
    "::ffff:203.0.113.50 mapped-public.test\n";

class BypassTest : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        ResolveFromHosts(kHosts);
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
        // The IPv6 loopback, as 127.0.0.0/8.
        {"::1", 0},
        {"0:0:0:0:0:0:0:1", 0},
        {"loop6.test", 0},
        // IPv4-mapped addresses are their IPv4 addresses.
        {"::ffff:10.1.2.3", 0},
        {"::ffff:127.0.0.1", 0},
        {"::ffff:169.254.1.1", 0},
        {"::ffff:172.31.0.1", 0},
        {"::ffff:192.168.0.1", 0},
        {"::ffff:a00:1", 0},
        {"mapped-private.test", 0},
        {"203.0.113.7", 1},
        {"public.test", 1},
        {"::2", 1},
        {"2001:db8::1", 1},
        {"global6.test", 1},
        {"fbff::1", 1},
        {"::ffff:203.0.113.7", 1},
        {"::ffff:172.32.0.1", 1},
        {"mapped-public.test", 1},
        // Embeddings other than the mapped one are IPv6 addresses.
        {"::10.1.2.3", 1},
        {"::ffff:0:10.1.2.3", 1},
        {"64:ff9b::10.1.2.3", 1},
        // Reached only through the proxy.
        {"name.invalid", 1},
        {"", -1},
        {nullptr, -1},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.host == nullptr ? "null" : row.host);
        EXPECT_EQ(VELKProxyIsNeedProxy(row.host), row.expected);
    }
}

// A bracketed IPv6 literal is that literal; a host with a port, or a text
// that is neither a name nor an address, is refused instead of being looked
// up as a name that would not resolve and so go to the proxy.
TEST_F(BypassTest, TakesTheHostFormsItNamesAndRefusesTheOthers) {
    WriteConf("proxy_enabled=yes\n");
    const struct {
        const char *host;
        int expected;
        int status;
    } rows[] = {
        {"[::1]", 0, PROXY_ERR_NONE},
        {"[fd00::1]", 0, PROXY_ERR_NONE},
        {"[fe80::1%lo]", 0, PROXY_ERR_NONE},
        {"fe80::1%lo", 0, PROXY_ERR_NONE},
        // A zone as URLs write its "%", and a name's one final dot.
        {"[fe80::1%25lo]", 0, PROXY_ERR_NONE},
        {"fe80::1%25lo", 0, PROXY_ERR_NONE},
        {"localhost.", 0, PROXY_ERR_NONE},
        {"127.0.0.1.", 0, PROXY_ERR_NONE},
        {"private.test.", 0, PROXY_ERR_NONE},
        {"public.test.", 1, PROXY_ERR_NONE},
        {"[2001:db8::1]", 1, PROXY_ERR_NONE},
        {"public.test", 1, PROXY_ERR_NONE},
        {"private.test", 0, PROXY_ERR_NONE},
        {"10.0.0.5:80", -1, PROXY_ERR_PARAM},
        {"private.test:80", -1, PROXY_ERR_PARAM},
        {"[::1]:80", -1, PROXY_ERR_PARAM},
        {"[public.test]", -1, PROXY_ERR_PARAM},
        {"[]", -1, PROXY_ERR_PARAM},
        {"[::1", -1, PROXY_ERR_PARAM},
        {" ", -1, PROXY_ERR_PARAM},
        {"private .test", -1, PROXY_ERR_PARAM},
        {"10.1.2.3\n", -1, PROXY_ERR_PARAM},
        {"user@private.test", -1, PROXY_ERR_PARAM},
        {"private.test/path", -1, PROXY_ERR_PARAM},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.host);
        EXPECT_EQ(VELKProxyIsNeedProxy(row.host), row.expected);
        EXPECT_EQ(VELKProxyLastStatus(), row.status);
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
    // A mapped address is on the subnet of its IPv4 address.
    EXPECT_EQ(VELKProxyIsNeedProxy("::ffff:203.0.113.50"), 0);
    EXPECT_EQ(VELKProxyIsNeedProxy("mapped-public.test"), 0);
    EXPECT_EQ(VELKProxyIsNeedProxy("::ffff:198.51.100.7"), 1);
    // Other IPv6 addresses never match an interface's IPv4 subnet.
    EXPECT_EQ(VELKProxyIsNeedProxy("2001:db8::1"), 1);
    EXPECT_EQ(VELKProxyIsNeedProxy("::203.0.113.50"), 1);
}

// A link with two, then three IPv4 subnets (the third under an alias's
// label): every one counts, while the listing keeps one record for the
// link, with its first address.
TEST_F(BypassTest, EverySubnetOfARunningLinkCounts) {
    ASSERT_NO_FATAL_FAILURE(Veth("198.18.0.1/24", true));
    ASSERT_TRUE(test_ip::Run("addr add 198.20.0.1/24 dev v0"));
    EXPECT_EQ(VELKProxyIsNeedProxy("198.18.0.5"), 0);
    EXPECT_EQ(VELKProxyIsNeedProxy("198.20.0.5"), 0);
    EXPECT_EQ(VELKProxyIsNeedProxy("198.22.0.5"), 1);
    ASSERT_TRUE(test_ip::Run("addr add 198.22.0.1/24 dev v0 label v0:3"));
    for (const char *host : {"198.18.0.5", "198.20.0.5", "198.22.0.5"}) {
        SCOPED_TRACE(host);
        EXPECT_EQ(VELKProxyIsNeedProxy(host), 0);
        EXPECT_EQ(VELKProxyIsNeedProxy(host), reference::ForHost(host));
    }
    EXPECT_EQ(VELKProxyIsNeedProxy("198.24.0.5"), 1);
    // v0 and its peer v1, sorted by name.
    InterfaceInfo records[32] = {};
    ASSERT_EQ(GetInterfaceInfo(records, 32, IFLIST_NO_SLAVE), 2);
    EXPECT_STREQ(records[0].szName, "v0");
    EXPECT_STREQ(records[1].szName, "v1");
    EXPECT_STREQ(records[0].szAddr, "198.18.0.1");
    EXPECT_STREQ(records[0].szNetmask, "255.255.255.0");
    // Down: none of them counts.
    ASSERT_TRUE(test_ip::Run("link set v0 down"));
    EXPECT_EQ(VELKProxyIsNeedProxy("198.20.0.5"), 1);
}

TEST_F(BypassTest, InterfaceThatIsUpButNotRunningDoesNotCount) {
    ASSERT_NO_FATAL_FAILURE(Veth("203.0.113.1/24", false));
    EXPECT_EQ(VELKProxyIsNeedProxy("203.0.113.50"), 1);
    EXPECT_EQ(VELKProxyIsNeedProxy("::ffff:203.0.113.50"), 1);
}

TEST_F(BypassTest, FailingEnumerationFailsEvenAPrivateAddress) {
    ASSERT_NO_FATAL_FAILURE(BreakEnumeration());
    EXPECT_EQ(VELKProxyIsNeedProxy("127.0.0.1"), -1);
    EXPECT_EQ(VELKProxyIsNeedProxy("::1"), -1);
    EXPECT_EQ(VELKProxyIsNeedProxy("203.0.113.7"), -1);
    // A host without an address is decided before the interfaces.
    EXPECT_EQ(VELKProxyIsNeedProxy("name.invalid"), 1);
    // With the switch off nothing is enumerated.
    WriteConf("bypass_enabled=no\n");
    sandbox::RemoveAll(kCache);
    EXPECT_EQ(VELKProxyIsNeedProxy("127.0.0.1"), 1);
}

// A process without a free descriptor cannot read the hosts file: the C
// library then reports the name as unknown, which must not send a host
// that would be bypassed to the proxy.
TEST_F(BypassTest, ResolverWithoutDescriptorsFailsTheDecision) {
    WriteConf("proxy_enabled=yes\n");
    ASSERT_EQ(VELKProxyIsNeedProxy("private.test"), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        while (::open("/dev/null", O_RDONLY) >= 0) {
        }
        int code = 0;
        for (const char *host : {"private.test", "loop6.test", "public.test", "name.invalid"}) {
            code = code * 3 + (VELKProxyIsNeedProxy(host) + 1);
        }
        // 0 when every answer was -1.
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

// Kernel shapes made real, each in a network namespace (and sysfs) of its
// own: the decision on literals answers as the whole listing followed by
// the walk over its records.
TEST_F(BypassTest, RealKernelShapesDecideAsTheWholeListing) {
    // Each veth's peer is up, so that it runs.
    auto veths = [](int from, int to) {
        std::vector<std::string> out;
        for (int i = from; i < to; ++i) {
            std::string v = "v" + std::to_string(i), p = "p" + std::to_string(i);
            out.push_back("link add " + v + " type veth peer name " + p);
            out.push_back("link set " + p + " up");
            out.push_back("link set " + v + " up");
        }
        return out;
    };
    auto plus = [](std::vector<std::string> a, const std::vector<std::string> &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    std::vector<std::string> many = veths(0, 40);
    many.push_back("addr add 203.0.113.1/24 dev v39");
    many.push_back("addr add 198.51.100.1/24 dev v1");
    // More addresses than any table of them would hold, the ones that
    // decide among the first and among the last.
    std::vector<std::string> crowd = veths(0, 256);
    for (int i = 0; i < 256; ++i)
        crowd.push_back("addr add 198.18." + std::to_string(i) + ".1/24 dev v" + std::to_string(i));
    crowd.push_back("addr add 203.0.113.1/24 dev v255");
    crowd.push_back("addr add 198.51.100.1/24 dev v2");
    const struct {
        const char *what;
        std::vector<std::string> commands;
    } shapes[] = {
        {"on the subnet", plus(veths(0, 1), {"addr add 203.0.113.1/24 dev v0"})},
        {"secondary addresses",
         plus(veths(0, 1), {"addr add 198.51.100.1/24 dev v0", "addr add 198.51.100.2/24 dev v0",
                            "addr add 203.0.113.1/24 dev v0"})},
        {"an alias on the subnet",
         plus(veths(0, 1),
              {"addr add 198.51.100.1/24 dev v0", "addr add 203.0.113.1/24 dev v0 label v0:1"})},
        {"an alias first", plus(veths(0, 1), {"addr add 203.0.113.1/24 dev v0 label v0:1",
                                              "addr add 198.51.100.1/24 dev v0"})},
        {"the primary removed, its secondary promoted",
         plus(veths(0, 1), {"addr add 203.0.113.1/24 dev v0", "addr add 203.0.113.2/24 dev v0",
                            "addr add 198.51.100.1/24 dev v0", "addr del 203.0.113.1/24 dev v0"})},
        {"a netmask of no bits", plus(veths(0, 1), {"addr add 192.0.2.1/0 dev v0"})},
        {"a host route", plus(veths(0, 1), {"addr add 203.0.113.50/32 dev v0"})},
        {"one address under two prefixes",
         plus(veths(0, 1), {"addr add 203.0.113.1/32 dev v0", "addr add 203.0.113.1/24 dev v0"})},
        {"a bridge and its addressed port",
         plus(veths(0, 2), {"link add br0 type bridge forward_delay 0", "link set v0 master br0",
                            "addr add 203.0.113.1/24 dev v0", "addr add 198.51.100.1/24 dev br0",
                            "link set br0 up"})},
        {"a bridge on the subnet",
         plus(veths(0, 1), {"link add br0 type bridge forward_delay 0", "link set v0 master br0",
                            "addr add 203.0.113.1/24 dev br0", "link set br0 up"})},
        {"down", plus(veths(0, 1), {"addr add 203.0.113.1/24 dev v0", "link set v0 down"})},
        {"not running",
         {"link add v0 type veth peer name p0", "addr add 203.0.113.1/24 dev v0",
          "link set v0 up"}},
        {"the loopback with a netmask of no bits", {"addr add 127.0.0.9/0 dev lo"}},
        {"renamed with its alias",
         plus(veths(0, 1),
              {"addr add 198.51.100.1/24 dev v0", "addr add 203.0.113.1/24 dev v0 label v0:9",
               "link set v0 down", "link set v0 name w0", "link set w0 up"})},
        {"renamed with a second address",
         plus(veths(0, 1), {"addr add 198.51.100.1/24 dev v0", "addr add 203.0.113.1/24 dev v0",
                            "link set v0 down", "link set v0 name w0", "link set w0 up"})},
        {"more than 32 names", many},
        {"256 addressed interfaces", crowd},
        {"many addresses on one device",
         [] {
             std::vector<std::string> c = {"link add v0 type veth peer name p0", "link set p0 up",
                                           "link set v0 up"};
             for (int i = 1; i <= 40; ++i)
                 c.push_back("addr add 198.18." + std::to_string(i) + ".1/24 dev v0");
             c.push_back("addr add 203.0.113.1/24 dev v0");
             return c;
         }()},
        {"256 addresses on one device, the one on the subnet last",
         [] {
             std::vector<std::string> c = {"link add v0 type veth peer name p0", "link set p0 up",
                                           "link set v0 up"};
             for (int i = 0; i < 256; ++i)
                 c.push_back("addr add 198.18." + std::to_string(i) + ".1/24 dev v0");
             c.push_back("addr add 203.0.113.1/24 dev v0");
             return c;
         }()},
    };
    const char *const hosts[] = {"203.0.113.50", "203.0.113.1",         "203.0.113.2",
                                 "198.51.100.7", "198.51.100.1",        "192.0.2.1",
                                 "198.18.40.9",  "198.18.200.9",        "8.8.8.8",
                                 "127.0.0.9",    "::ffff:203.0.113.50", "2001:db8::1"};
    for (const auto &shape : shapes) {
        SCOPED_TRACE(shape.what);
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(fds[0]);
            // Answers as "decision reference" pairs of digits, one a host.
            std::string out;
            if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0 ||
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount("sysfs", "/sys", "sysfs", 0, nullptr) != 0) {
                out = "cannot make a namespace";
            } else {
                std::string batch = "link set lo up\n";
                for (const std::string &c : shape.commands) batch += c + "\n";
                bool made = test_ip::Batch(batch);
                // The veths settle into running.
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                if (!made) out = "ip failed";
                for (const char *host : hosts) {
                    if (!made) break;
                    int expected = reference::ForHost(host);
                    if (expected == -2) {
                        out = std::string("cannot resolve ") + host;
                        break;
                    }
                    out += std::to_string(VELKProxyIsNeedProxy(host) + 1) +
                           std::to_string(expected + 1) + " ";
                }
            }
            (void)!::write(fds[1], out.data(), out.size());
            ::_exit(0);
        }
        ::close(fds[1]);
        std::string got;
        char buf[512];
        for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, n);
        ::close(fds[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_EQ(got.size(), 3 * (sizeof hosts / sizeof hosts[0])) << got;
        for (std::size_t i = 0; i < sizeof hosts / sizeof hosts[0]; ++i)
            EXPECT_EQ(got[3 * i], got[3 * i + 1]) << hosts[i] << " (answers + 1: " << got << ")";
    }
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
        {"http://[::1]:8080/", true, 0, nullptr},
        {"https://[::ffff:10.1.2.3]/", true, 0, nullptr},
        {"https://[::ffff:203.0.113.9]/", true, 1, "sp.example:8443"},
        {"https://name.invalid/", true, 1, "sp.example:8443"},
        {"http://name.invalid/", true, 1, "hp.example:8080"},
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
        {"http://[2001:db8::1]/", 1},       {"https://[fe80::1%25lo]/", 0},
        {"http://localhost./", 0},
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
    // Unresolvable: proxied, and so direct while the proxy is off.
    buf.Refill();
    EXPECT_EQ(VELKProxyGetAddrByUrl("http://name.invalid/", buf.data(), buf.size()), 0);
    EXPECT_TRUE(buf.Holds(""));
    // No host at all cannot be decided.
    buf.Refill();
    EXPECT_EQ(VELKProxyGetAddrByUrl("http://:80/", buf.data(), buf.size()), -1);
    EXPECT_TRUE(buf.Untouched());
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

// Resolver states of networks where the outside is reached only through
// the proxy: the local resolver knows some names and not the public ones.
struct ResolverState {
    const char *what;
    const char *nsswitch;
    std::optional<dns::Reply> server;  // none: nothing listens on port 53
};

void PrintTo(const ResolverState &state, std::ostream *out) {
    *out << state.what;
}

const ResolverState kResolverStates[] = {
    {"FilesOnly", "hosts: files\n", std::nullopt},
    {"ServerDrops", "hosts: files dns\n", dns::Reply::kDrop},
    {"ServerRefuses", "hosts: files dns\n", dns::Reply::kRefused},
    {"ServerFails", "hosts: files dns\n", dns::Reply::kServFail},
    {"NoSuchName", "hosts: files dns\n", dns::Reply::kNxDomain},
    {"NoAddress", "hosts: files dns\n", dns::Reply::kNoData},
    {"NothingListens", "hosts: files dns\n", std::nullopt},
};

class ResolverStateTest : public BypassTest, public ::testing::WithParamInterface<ResolverState> {
protected:
    void SetUp() override {
        BypassTest::SetUp();
        const ResolverState &state = GetParam();
        sandbox::WriteFile("/etc/nsswitch.conf", state.nsswitch, 0644);
        sandbox::RemoveAll("/etc/resolv.conf");
        sandbox::WriteFile("/etc/resolv.conf",
                           "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n", 0644);
        if (state.server) {
            server_.emplace(*state.server,
                            std::map<std::string, std::string>{{"intranet.test", "10.20.30.40"}});
            ASSERT_TRUE(server_->bound()) << std::strerror(errno);
        }
    }

    std::optional<dns::Responder> server_;
};

// Every host, proxy on and off, bypass on and off: the decision, the URL
// resolution's answer and buffer, and a bounded time even when the server
// never answers.
TEST_P(ResolverStateTest, HostsWithoutAnAddressGoThroughTheProxy) {
    const bool serves = server_.has_value();
    const struct {
        const char *host;
        bool bypassed;  // with bypass on
    } hosts[] = {
        {"public.test", false},
        {"private.test", true},
        {"loop6.test", true},
        {"updates.example.com", false},
        {"updates", false},
        // Known to the local name server alone.
        {"intranet.test", serves},
    };
    for (const auto &host : hosts) {
        for (bool proxy : {true, false}) {
            for (bool bypass : {true, false}) {
                SCOPED_TRACE(std::string(host.host) + (proxy ? " proxy on" : " proxy off") +
                             (bypass ? " bypass on" : " bypass off"));
                WriteConf(std::string(kProxies) + (proxy ? "" : "proxy_enabled=no\n") +
                          (bypass ? "" : "bypass_enabled=no\n"));
                sandbox::RemoveAll(kCache);
                const bool direct = bypass && host.bypassed;
                auto start = std::chrono::steady_clock::now();
                EXPECT_EQ(VELKProxyIsNeedProxy(host.host), direct ? 0 : 1);
                sentinel::Buffer buf(32);
                const std::string url = std::string("https://") + host.host + "/";
                int got = VELKProxyGetAddrByUrl(url.c_str(), buf.data(), buf.size());
                if (direct) {
                    EXPECT_EQ(got, 0);
                    EXPECT_TRUE(buf.Untouched());
                } else if (proxy) {
                    EXPECT_EQ(got, 1);
                    EXPECT_TRUE(buf.Holds("hp.example:8080"));
                } else {
                    EXPECT_EQ(got, 0);
                    EXPECT_TRUE(buf.Holds(""));
                }
                // Two resolutions, each at most one timeout of a second.
                EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));
            }
        }
    }
    // The names that the files do not know were asked of the server.
    if (serves) {
        EXPECT_GT(server_->queries(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(States, ResolverStateTest, ::testing::ValuesIn(kResolverStates),
                         [](const ::testing::TestParamInfo<ResolverState> &info) {
                             return std::string(info.param.what);
                         });

}  // namespace
