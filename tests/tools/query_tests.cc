// SPDX-License-Identifier: MIT
// url, host and interfaces: the decisions as the command reports them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <netdb.h>

#include "command_fixture.h"
#include "dns_responder.h"
#include "run_ip.h"

namespace cli_test {
namespace {

TEST_F(Command, UrlPrintsDirectOrTheProxyForEachUrl) {
    // Longer than the first buffer, in labels that a host name can have.
    const std::string label(60, 'a');
    const std::string long_host = label + "." + label + "." + label;
    const std::string long_conf = "proxy_enabled=yes\nhttp_host=" + long_host + ".example\n";
    const std::string adv = kOn + "adv_enabled=yes\nhttps_host=secure.example\nhttps_port=8443\n";
    const std::string v6 =
        "proxy_enabled=yes\nhttp_host=2001:db8::1\nhttp_port=8080\n"
        "adv_enabled=yes\nhttps_host=[2001:db8::2]\nhttps_port=\n";
    const Case rows[] = {
        // Proxy off: direct, even for a name that cannot be resolved.
        {std::nullopt,
         {"http://example.com/", "https://10.1.2.3/"},
         "",
         "direct://\ndirect://\n",
         0,
         ""},
        {kOn,
         {"http://public.test/", "http://intranet.test/", "https://10.1.2.3/",
          "http://ula.test:8080/x", "HTTP://127.0.0.1/"},
         "",
         "http://proxy.example:3128\ndirect://\ndirect://\ndirect://\ndirect://\n",
         0,
         ""},
        {(kOn + "bypass_enabled=no\n"),
         {"http://10.1.2.3/", "https://intranet.test/", "http://nonexistent.test/"},
         "",
         "http://proxy.example:3128\nhttp://proxy.example:3128\nhttp://proxy.example:3128\n",
         0,
         ""},
        {adv,
         {"https://public.test/", "http://public.test/", "ftp://public.test/", "public.test:21"},
         "",
         "http://secure.example:8443\nhttp://proxy.example:3128\nhttp://proxy.example:3128\n"
         "http://proxy.example:3128\n",
         0,
         ""},
        // No HTTPS host: https URLs go direct, whatever their host.
        {(kOn + "adv_enabled=yes\n"),
         {"https://public.test/", "https://nonexistent.test/", "http://public.test/"},
         "",
         "direct://\ndirect://\nhttp://proxy.example:3128\n",
         0,
         ""},
        {v6,
         {"http://public.test/", "https://public.test/"},
         "",
         "http://[2001:db8::1]:8080\nhttp://[2001:db8::2]:443\n",
         0,
         ""},
        {"proxy_enabled=yes\nhttp_host=proxy.example\nhttp_port=\n",
         {"http://public.test/"},
         "",
         "http://proxy.example:80\n",
         0,
         ""},
        {long_conf, {"http://public.test/"}, "", "http://" + long_host + ".example:80\n", 0, ""},
        // A host that cannot be resolved is reached through the proxy.
        {kOn,
         {"http://public.test/", "http://nonexistent.test/", "http://intranet.test/"},
         "",
         "http://proxy.example:3128\nhttp://proxy.example:3128\ndirect://\n",
         0,
         ""},
        // A URL that cannot be decided (no host) keeps its line, empty.
        {kOn,
         {"http://public.test/", "http://:80/", "http://intranet.test/"},
         "",
         "http://proxy.example:3128\n\ndirect://\n",
         1,
         "velkproxy: http://:80/: there is no host to decide on"},
        // Standard input: one URL a line; empty lines and CR LF ends.
        {kOn,
         {},
         "http://public.test/\n\nhttp://intranet.test/\r\nhttps://10.1.2.3/",
         "http://proxy.example:3128\ndirect://\ndirect://\n",
         0,
         ""},
        {kOn, {"--", "-direct-"}, "", "http://proxy.example:3128\n", 0, ""},
        // The credential only when asked for and wanted, percent-encoded; a
        // zone's "%" as "%25".
        {kOn + "auth_enabled=yes\nproxy_user=do m@in\nproxy_pwd=p:w%\n",
         {"--with-credential", "http://public.test/", "http://intranet.test/"},
         "",
         "http://do%20m%40in:p%3Aw%25@proxy.example:3128\ndirect://\n",
         0,
         ""},
        {kOn + "auth_enabled=yes\nproxy_user=u\nproxy_pwd=p\n",
         {"http://public.test/"},
         "",
         "http://proxy.example:3128\n",
         0,
         ""},
        {"proxy_enabled=yes\nhttp_host=fe80::1%eth0\nhttp_port=3128\n",
         {"--with-credential", "http://public.test/"},
         "",
         "http://[fe80::1%25eth0]:3128\n",
         0,
         ""},
        // A host with a port, or a port no client can use, is no route.
        {kOn,
         {"http://public.test/", "http://a%20b/"},
         "",
         "http://proxy.example:3128\n\n",
         1,
         "velkproxy: http://a%20b/: its host is no name and no address"},
        {"proxy_enabled=yes\nhttp_host=proxy.example\nhttp_port=31 28\n",
         {"http://public.test/"},
         "",
         "\n",
         1,
         "velkproxy: http://public.test/: the proxy's host, port or user in /etc/proxy.conf is a "
         "value that set refuses (velkproxy check names it)"},
    };
    ExpectCases("url", rows);
}

TEST_F(Command, HostPrintsTheBypassDecision) {
    const Case rows[] = {
        {kOn,
         {"public.test", "intranet.test", "127.0.0.1", "ula.test", "fe80::1", "global6.test", "::1",
          "::ffff:10.1.2.3", "nonexistent.test"},
         "",
         "proxy\nbypass\nbypass\nbypass\nbypass\nproxy\nbypass\nbypass\nproxy\n",
         0,
         ""},
        // One final dot names the same host.
        {kOn,
         {"127.0.0.1.", "intranet.test.", "public.test."},
         "",
         "bypass\nbypass\nproxy\n",
         0,
         ""},
        // A host with a port or a user is named for what it holds.
        {kOn,
         {"10.1.2.3:80", "[::1]:80"},
         "",
         "\n\n",
         1,
         "velkproxy: 10.1.2.3:80: is no name and no address: it holds a port\n"
         "velkproxy: [::1]:80: is no name and no address: it holds a port"},
        {kOn,
         {"u@intranet.test"},
         "",
         "\n",
         1,
         "velkproxy: u@intranet.test: is no name and no address: it holds a user"},
        // No host cannot be decided.
        {kOn,
         {"public.test", "", "::1"},
         "",
         "proxy\n\nbypass\n",
         1,
         "velkproxy: : there is no host to decide on"},
        // The decision ignores the proxy switch: bypass defaults to on.
        {std::nullopt, {"public.test", "10.0.0.1"}, "", "proxy\nbypass\n", 0, ""},
        {"bypass_enabled=no\n", {"nonexistent.test", "10.1.2.3"}, "", "proxy\nproxy\n", 0, ""},
        {kOn, {}, "intranet.test\npublic.test\n", "bypass\nproxy\n", 0, ""},
    };
    ExpectCases("host", rows);
}

// A URL given to host is wrong usage, said and answered by an empty line;
// the other hosts are still answered, and usage outranks a failure.
TEST_F(Command, HostRefusesAUrl) {
    const std::string said = ": is a URL, not a host; velkproxy url answers for a URL";
    const Case rows[] = {
        {kOn,
         {"public.test", "http://10.1.2.3/", "10.1.2.3"},
         "",
         "proxy\n\nbypass\n",
         2,
         "velkproxy: http://10.1.2.3/" + said},
        {kOn,
         {"", "svn+ssh://public.test/"},
         "",
         "\n\n",
         2,
         "velkproxy: svn+ssh://public.test/" + said},
        {std::nullopt,
         {},
         "intranet.test\n HTTPS://public.test/\n",
         "bypass\n\n",
         2,
         "velkproxy:  HTTPS://public.test/" + said},
        {kOn,
         {"--json", "ftp://public.test/"},
         "",
         "{\"host\":\"ftp://public.test/\",\"decision\":null,\"error\":\"is a URL, not a host; "
         "velkproxy url answers for a URL\"}\n",
         2,
         "velkproxy: ftp://public.test/" + said},
    };
    ExpectCases("host", rows);
}

// One resolution of `name` as the bypass decision makes it, here in the
// test: what the name server counts for one.
int QueriesOfOneResolution(const dns::Responder &server, const char *name) {
    addrinfo hints{};
    hints.ai_flags = AI_PASSIVE;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *list = nullptr;
    int before = server.queries();
    if (::getaddrinfo(name, nullptr, &hints, &list) == 0) ::freeaddrinfo(list);
    return server.queries() - before;
}

TEST_F(Command, UrlAndHostResolveEachNameOnce) {
    sandbox::WriteFile("/etc/nsswitch.conf", "hosts: files dns\n");
    sandbox::WriteFile("/etc/resolv.conf", "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n");
    const struct {
        dns::Reply reply;
        const char *name;
        std::string conf;
        std::vector<std::string> args;
        std::string out;
    } rows[] = {
        {dns::Reply::kNxDomain,
         "missing.test",
         kOn,
         {"url", "http://missing.test/"},
         "http://proxy.example:3128\n"},
        {dns::Reply::kNxDomain, "missing.test", kOn, {"host", "missing.test"}, "proxy\n"},
        {dns::Reply::kServFail,
         "broken.test",
         kOn,
         {"url", "https://broken.test/"},
         "http://proxy.example:3128\n"},
        // A resolver that never answers: one wait, not three.
        {dns::Reply::kDrop,
         "silent.test",
         kOn,
         {"url", "http://silent.test/x"},
         "http://proxy.example:3128\n"},
        {dns::Reply::kDrop,
         "silent.test",
         kOn,
         {"host", "--json", "silent.test"},
         "{\"host\":\"silent.test\",\"decision\":\"proxy\",\"error\":null}\n"},
        {dns::Reply::kNxDomain, "known.test", kOn, {"url", "http://known.test/"}, "direct://\n"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(Joined(row.args));
        dns::Responder server(row.reply, {{"known.test", "10.7.7.7"}});
        ASSERT_TRUE(server.bound());
        int one = QueriesOfOneResolution(server, row.name);
        ASSERT_GT(one, 0);
        Conf(row.conf);
        int before = server.queries();
        Result r = Cli(row.args);
        EXPECT_EQ(r.out, row.out) << r;
        EXPECT_EQ(r.status, 0) << r;
        EXPECT_EQ(server.queries() - before, one) << r;
    }
    // With the proxy off a URL is not even resolved.
    dns::Responder server(dns::Reply::kDrop, {});
    ASSERT_TRUE(server.bound());
    Conf(nullptr);
    Result r = Cli({"url", "http://silent.test/"});
    EXPECT_EQ(r.out, "direct://\n") << r;
    EXPECT_EQ(server.queries(), 0);
}

// Over standard input one run asks many times: a change between two lines,
// of the configuration, its cache or the interfaces, is in the next answer.
TEST_F(Command, UrlOverStandardInputSeesEachChangeBetweenLines) {
    Conf("proxy_enabled=yes\nhttp_host=first.example\nhttp_port=3128\n");
    ASSERT_EQ(Cli({"refresh"}).status, 0);
    int in[2], out[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    Child child = Start({VELKPROXY_CLI_PATH, "url"}, in[0], out[1], false);
    ::close(in[0]);
    ::close(out[1]);
    FILE *answers = ::fdopen(out[0], "r");
    ASSERT_NE(answers, nullptr);
    auto ask = [&](const std::string &url) {
        std::string line = url + "\n";
        EXPECT_EQ(::write(in[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
        // Standard error comes on the same pipe: a message, then the line.
        std::string said;
        for (;;) {
            char buf[256] = {};
            if (std::fgets(buf, sizeof buf, answers) == nullptr) return said + "(none)";
            if (std::strncmp(buf, "velkproxy: ", 11) != 0) return said + buf;
            said += "[message] ";
        }
    };
    const struct {
        const char *name;
        std::function<void()> change;
        const char *url, *answer;
    } rows[] = {
        {"as it is", [] {}, "http://public.test/", "http://first.example:3128\n"},
        {"a save",
         [] {
             ASSERT_EQ(Cli({"set", "http_host=second.example"}).status, 0);
         },
         "http://public.test/", "http://second.example:3128\n"},
        {"the cache rewritten", [] { sandbox::WriteFile(kCache, "proxy_enabled=no\n", 0644); },
         "http://public.test/", "direct://\n"},
        {"a bad port saved",
         [] {
             WriteConf("proxy_enabled=yes\nhttp_host=third.example\nhttp_port=0\n");
             ASSERT_EQ(Cli({"refresh"}).status, 0);
         },
         "http://public.test/", "[message] \n"},
        {"the port mended",
         [] {
             WriteConf("proxy_enabled=yes\nhttp_host=third.example\nhttp_port=8080\n");
             ASSERT_EQ(Cli({"refresh"}).status, 0);
         },
         "http://public.test/", "http://third.example:8080\n"},
        {"an address on the host's subnet",
         [] {
             ASSERT_TRUE(test_ip::RunAll({"link add c0 type veth peer name c1",
                                          "addr add 198.51.100.1/24 dev c0", "link set c1 up",
                                          "link set c0 up"}));
             ASSERT_TRUE(test_ip::WaitRunning({"c0"}));
         },
         "http://public.test/", "direct://\n"},
        {"that address gone", [] { ASSERT_TRUE(test_ip::Run("link del c0")); },
         "http://public.test/", "http://third.example:8080\n"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        row.change();
        EXPECT_EQ(ask(row.url), row.answer);
    }
    ::close(in[1]);
    std::fclose(answers);
    EXPECT_EQ(Wait(child.pid), 1) << "the bad port's line fails the run";
}

TEST_F(Command, InterfacesListsTheUsableInterfacesInEveryMode) {
    ASSERT_NO_FATAL_FAILURE(BuildInterfaces());
    // The loopback, a bridge port and an interface that is down are never
    // listed; without bonds or VLANs the modes agree.
    const std::string expected =
        "br0 02:00:00:00:00:06 192.0.2.1 255.255.255.0 running\n"
        "veth0 02:00:00:00:00:01 198.51.100.7 255.255.255.0 running\n"
        "veth1 02:00:00:00:00:02 - - running\n"
        "veth2 02:00:00:00:00:03 203.0.113.9 255.255.255.128 not-running\n"
        "veth5 02:00:00:00:00:05 - - running\n";
    const std::vector<std::vector<std::string>> rows = {
        {"interfaces"},
        {"interfaces", "--mode", "no-slave"},
        {"interfaces", "--mode=no-master"},
        {"interfaces", "--mode", "all"},
    };
    for (const auto &args : rows) {
        SCOPED_TRACE(Joined(args));
        Result r = Cli(args);
        EXPECT_EQ(r.out, expected) << r;
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
    }
}

}  // namespace
}  // namespace cli_test
