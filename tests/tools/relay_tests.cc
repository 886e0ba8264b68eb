// SPDX-License-Identifier: MIT
// The relay with a real Squid: real clients given only the proxy variables
// that point at it reach each host of the shared table the way `velkproxy
// url` decides (the direct ones answered by the origin, the others by an
// upstream proxy that wants a credential, each seen in one log only), a
// change reaches the next request, and what must be refused is: the cache
// manager, a request that cannot be decided, a user outside the group while
// a credential is lent, every request once the relay is gone.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "command_fixture.h"
#include "host_table.h"

#ifndef VELKPROXY_RELAY_HELPER_PATH
#error "the build passes the helper's path"
#endif

namespace relay_test {
namespace {

using cli_test::AddToLoopback;
using cli_test::Child;
using cli_test::HostRow;
using cli_test::HostTable;
using cli_test::Start;
using runner::Result;
using Clock = std::chrono::steady_clock;

constexpr char kState[] = "/tmp/relay";
constexpr char kRelayOut[] = "/tmp/relay.out";
constexpr char kUpstreamLog[] = "/tmp/upstream.log";
constexpr char kOtherUpstreamLog[] = "/tmp/upstream2.log";
constexpr char kCredentialFile[] = "/tmp/upstream.credential";
constexpr char kRelayUrl[] = "http://127.0.0.1:3129";
// Blanks, quotes, "%", "@" and ":" in the password, each of which a
// careless quoting would lose; and a text found nowhere else on the machine.
constexpr char kUser[] = "ops";
constexpr char kPassword[] = "rel ay\"P%w@:9q";

std::string UrlOf(const std::string &host, const std::string &path) {
    bool v6 = host.find(':') != std::string::npos;
    return "http://" + (v6 ? "[" + host + "]" : host) + ":8080" + path;
}

constexpr char kGoClient[] = "/tmp/go-client";

// Each client as one program over every URL given, printing the answer's
// body a line ("none" when it got none).
const std::map<std::string, std::string> kClientScripts = {
    {"curl", "for u; do r=$(curl -s -m 20 \"$u\"); echo \"${r:-none}\" | head -1; done"},
    {"wget", "for u; do r=$(wget -q -O - -T 20 -t 1 \"$u\"); echo \"${r:-none}\" | head -1; done"},
    {"urllib",
     "exec /usr/bin/python3 -c '\n"
     "import sys, urllib.request\n"
     "for u in sys.argv[1:]:\n"
     "    try: print((urllib.request.urlopen(u, timeout=20).read().decode().split() or "
     "[\"none\"])[0])\n"
     "    except Exception: print(\"none\")\n' \"$@\""},
    {"requests",
     "exec /usr/bin/python3 -c '\n"
     "import sys, requests\n"
     "for u in sys.argv[1:]:\n"
     "    try: print((requests.get(u, timeout=20).text.split() or [\"none\"])[0])\n"
     "    except Exception: print(\"none\")\n' \"$@\""},
    {"go", std::string("exec ") + kGoClient + " \"$@\""},
};
constexpr const char *kClients[] = {"curl", "wget", "urllib", "requests", "go"};

// The variables that a client is given: the relay, and nothing that
// sends a host past it.
const std::vector<std::string> kRelayEnv = {std::string("http_proxy=") + kRelayUrl,
                                            std::string("https_proxy=") + kRelayUrl,
                                            std::string("HTTP_PROXY=") + kRelayUrl,
                                            std::string("HTTPS_PROXY=") + kRelayUrl,
                                            "no_proxy=",
                                            "NO_PROXY="};

std::string Text(const std::string &path) {
    return sandbox::ReadFile(path).value_or("");
}

class Relay : public cli_test::Command {
protected:
    void SetUp() override {
        Command::SetUp();
        if (HasFatalFailure()) return;
        if (!sandbox::CanSwitchUsers()) GTEST_SKIP() << "the relay runs as root alone";
        ASSERT_EQ(::access("/usr/sbin/squid", X_OK), 0)
            << "scripts/install-deps test installs squid";
        ASSERT_EQ(::access("/usr/sbin/nft", X_OK), 0)
            << "scripts/install-deps test installs nftables";
        rows_ = HostTable();
        ASSERT_FALSE(rows_.empty());
        std::string hosts = "127.0.0.1 localhost\n";
        for (const HostRow &row : rows_)
            if (row.address != "-" && row.host != "localhost")
                hosts += row.address + " " + row.host + "\n";
        ResolveFromHosts(hosts);
        // Every address of the table on the loopback, so that a direct
        // request reaches the origin; link-local and multicast ones need a
        // zone, and mapped ones are IPv4's.
        AddToLoopback(rows_);
        ASSERT_NO_FATAL_FAILURE(BuildInterfaces());
        servers_.push_back(
            Serve({"/usr/bin/python3", VELKPROXY_ROUTE_SERVER, "8080"}, "/tmp/origin.out"));
        sandbox::WriteFile(kCredentialFile, std::string(kUser) + ":" + kPassword, 0600);
        servers_.push_back(Serve(
            {"/usr/bin/python3", VELKPROXY_RELAY_UPSTREAM, "3128", kUpstreamLog, kCredentialFile},
            "/tmp/upstream.out"));
        UseProxy(3128, true);
    }
    void TearDown() override {
        StopRelay(SIGTERM);
        for (Child &c : servers_) {
            ::kill(c.pid, SIGTERM);
            cli_test::Wait(c.pid);
        }
        Command::TearDown();
    }

    static void UseProxy(int port, bool credential, const std::string &more = "") {
        Conf("proxy_enabled=yes\nhttp_host=127.0.0.1\nhttp_port=" + std::to_string(port) +
             "\nauth_enabled=" + (credential ? "yes" : "no") + "\nproxy_user=" + kUser +
             "\nproxy_pwd=" + kPassword + "\n" + more);
    }

    // A server beside the test, ready once it said so.
    static Child Serve(const std::vector<std::string> &args, const std::string &out_path) {
        int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        Child child = Start(args, in, out, false);
        ::close(in);
        ::close(out);
        auto deadline = Clock::now() + std::chrono::seconds(30);
        while (Text(out_path).find("ready") == std::string::npos && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_NE(Text(out_path).find("ready"), std::string::npos) << Text(out_path);
        return child;
    }

    // Starts the relay and waits for its first line; `args` after the verb.
    // It tells the service manager that it is ready only once Squid accepts.
    void StartRelay(std::vector<std::string> args = {},
                    const std::string &helper = VELKPROXY_RELAY_HELPER_PATH) {
        args.insert(args.begin(), {VELKPROXY_CLI_PATH, "relay", "--state-dir", kState});
        ::setenv("VELKPROXY_RELAY_HELPER", helper.c_str(), 1);
        constexpr char kNotify[] = "/tmp/notify.socket";
        ::unlink(kNotify);
        int notify = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, kNotify);
        ASSERT_EQ(::bind(notify, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        ::setenv("NOTIFY_SOCKET", kNotify, 1);
        int out = ::open(kRelayOut, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        relay_ = Start(args, in, out, false);
        ::close(in);
        ::close(out);
        ::unsetenv("VELKPROXY_RELAY_HELPER");
        ::unsetenv("NOTIFY_SOCKET");
        pollfd ready = {notify, POLLIN, 0};
        char said[64] = "";
        bool told = ::poll(&ready, 1, 60000) == 1 && ::recv(notify, said, sizeof said - 1, 0) > 0;
        // Squid accepts at that moment, not a while after.
        bool accepting = told && Curl({"--noproxy", "*", "http://127.0.0.1:3129/"}).status == 0;
        ::close(notify);
        if (!told) return;  // the caller looks at why
        EXPECT_EQ(std::string(said), "READY=1");
        EXPECT_TRUE(accepting);
        ASSERT_TRUE(WaitLines(1)) << Text(kRelayOut);
        ASSERT_NE(Lines()[0].find("\"changed\":[\"start\"]"), std::string::npos) << Text(kRelayOut);
        ASSERT_EQ(Lines()[0].find("errors"), std::string::npos) << Text(kRelayOut);
    }

    // Ends the relay with `signal`; its exit status, or -1 when none ran.
    int StopRelay(int signal) {
        if (relay_.pid <= 0) return -1;
        ::kill(relay_.pid, signal);
        int status = cli_test::Wait(relay_.pid);
        relay_.pid = -1;
        return status;
    }

    // The relay's lines on standard output (its messages are among them).
    static std::vector<std::string> Lines() {
        std::vector<std::string> lines;
        std::istringstream in(Text(kRelayOut));
        for (std::string line; std::getline(in, line);)
            if (!line.empty() && line[0] == '{') lines.push_back(line);
        return lines;
    }
    static bool WaitLines(std::size_t count) {
        auto deadline = Clock::now() + std::chrono::seconds(60);
        while (Lines().size() < count && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return Lines().size() >= count;
    }
    // The first line after the first `seen` that holds `needle`: changes
    // heard in one burst share a line, so a later one may carry an earlier.
    static std::optional<std::string> WaitLineAfter(std::size_t seen, std::string_view needle) {
        auto deadline = Clock::now() + std::chrono::seconds(60);
        do {
            std::vector<std::string> lines = Lines();
            for (std::size_t i = seen; i < lines.size(); ++i)
                if (lines[i].find(needle) != std::string::npos) return lines[i];
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } while (Clock::now() < deadline);
        return std::nullopt;
    }

    // One client's answer line for each URL, given the relay's variables.
    static std::vector<std::string> Fetch(const std::string &client,
                                          const std::vector<std::string> &urls) {
        std::vector<std::string> args = {"/bin/sh", "-c", kClientScripts.at(client), "sh"};
        args.insert(args.end(), urls.begin(), urls.end());
        Result r = runner::Run(args, "", kRelayEnv);
        EXPECT_EQ(r.status, 0) << r;
        std::vector<std::string> lines;
        std::istringstream in(r.out);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        EXPECT_EQ(lines.size(), urls.size()) << r;
        lines.resize(urls.size(), "none");
        return lines;
    }
    // P answered by the upstream, D by the origin, E anything else.
    static char Way(const std::string &answer) {
        return answer == "proxy" ? 'P' : answer == "direct" ? 'D' : 'E';
    }

    // curl through the relay: its exit status and the body.
    static Result Curl(const std::vector<std::string> &more) {
        std::vector<std::string> args = {"/usr/bin/curl", "-s", "-m", "20", "-w", "%{http_code}"};
        args.insert(args.end(), more.begin(), more.end());
        return runner::Run(args, "", kRelayEnv);
    }

    // Every client for every host of the table against `velkproxy url`;
    // the hosts where a client differs from it, with its letter.
    void ExpectTheLibrarysWay(const std::string &tag) {
        std::vector<std::string> urls, decided;
        std::vector<std::string> url_args = {"url"};
        for (std::size_t i = 0; i < rows_.size(); ++i)
            url_args.push_back(UrlOf(rows_[i].host, "/"));
        Result library = Cli(url_args);
        std::istringstream answers(library.out);
        for (std::string line; std::getline(answers, line);) decided.push_back(line);
        ASSERT_EQ(decided.size(), rows_.size()) << library;
        std::string upstream_before = Text(kUpstreamLog);
        std::map<std::string, int> agree;
        for (const char *client : kClients) {
            urls.clear();
            for (std::size_t i = 0; i < rows_.size(); ++i)
                urls.push_back(
                    UrlOf(rows_[i].host, "/" + tag + "/" + client + "/" + std::to_string(i)));
            std::vector<std::string> got = Fetch(client, urls);
            std::string log = Text(kUpstreamLog).substr(upstream_before.size());
            for (std::size_t i = 0; i < rows_.size(); ++i) {
                bool direct = decided[i] == "direct://";
                char way = Way(got[i]);
                // Squid writes a mapped address as IPv4: the path tells.
                std::string path = urls[i].substr(urls[i].find("/" + tag + "/"));
                bool in_upstream = log.find(path + " ok") != std::string::npos;
                // Direct, a link-local or multicast address without a zone
                // and a name that no resolver knows cannot be reached: the
                // request fails, and never goes on through the proxy.
                const std::string &host = rows_[i].host;
                bool unreachable = host.rfind("fe80:", 0) == 0 || host.rfind("ff", 0) == 0 ||
                                   host == "unknown.invalid";
                char wanted = direct ? (unreachable ? 'E' : 'D') : 'P';
                bool library = way == wanted && in_upstream == !direct;
                if (library) ++agree[client];
                // Go's ProxyFromEnvironment never proxies a loopback host:
                // such a request never reaches the relay.
                if (std::string(client) == "go" &&
                    (host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0))
                    wanted = 'D', direct = true;
                EXPECT_EQ(way, wanted)
                    << client << " " << urls[i] << " (" << rows_[i].note << "): the library says "
                    << decided[i] << ", got " << got[i];
                EXPECT_EQ(in_upstream, !direct) << client << " " << urls[i];
            }
        }
        std::cout << tag << ": hosts " << rows_.size() << ", the library's way:";
        for (const char *client : kClients) std::cout << ' ' << client << ' ' << agree[client];
        std::cout << '\n';
    }

    std::vector<HostRow> rows_;
    std::vector<Child> servers_;
    Child relay_;
};

TEST_F(Relay, EveryClientGoesTheLibrarysWayForEveryHost) {
    Result go = runner::Run({"/usr/bin/go", "build", "-o", kGoClient, VELKPROXY_GO_CLIENT}, "",
                            {"GOCACHE=/tmp/go-cache", "HOME=/tmp", "GO111MODULE=off"});
    ASSERT_EQ(go.status, 0) << go;
    ASSERT_NO_FATAL_FAILURE(StartRelay());
    ExpectTheLibrarysWay("rules");
    // The automatic rules off and the administrators' list alone.
    UseProxy(3128, true,
             "bypass_enabled=no\nno_proxy= PUBLIC.test., .mixed.test,unknown.invalid, 11.1.2.0/24,"
             " 169.253.1.1,100.64.0.0/10, 203.0.113.7, 2001:db8::/32, 192.0.2.0/25,"
             " example.com:80\n");
    ExpectTheLibrarysWay("list");
}

TEST_F(Relay, HttpsGoesThroughConnectToItsOwnProxy) {
    servers_.push_back(Serve(
        {"/usr/bin/python3", VELKPROXY_RELAY_UPSTREAM, "3130", kOtherUpstreamLog, kCredentialFile},
        "/tmp/upstream2.out"));
    UseProxy(3128, true, "adv_enabled=yes\nhttps_host=127.0.0.1\nhttps_port=3130\n");
    ASSERT_NO_FATAL_FAILURE(StartRelay());
    EXPECT_NE(Lines()[0].find("\"parents\":2"), std::string::npos) << Lines()[0];
    // A tunnel is asked for https:// URLs: curl asks one for http:// too.
    Result proxied = Curl({"--proxytunnel", "http://public.test:8080/tunnel"});
    EXPECT_EQ(proxied.out, "direct\n200") << proxied;  // the origin, through the tunnel
    EXPECT_NE(Text(kOtherUpstreamLog).find("CONNECT public.test:8080 ok"), std::string::npos)
        << Text(kOtherUpstreamLog);
    Result plain = Curl({"http://public.test:8080/plain"});
    EXPECT_EQ(plain.out, "proxy\n200") << plain;
    EXPECT_NE(Text(kUpstreamLog).find("GET http://public.test:8080/plain ok"), std::string::npos);
    EXPECT_EQ(Text(kUpstreamLog).find("CONNECT"), std::string::npos) << Text(kUpstreamLog);
    Result direct = Curl({"--proxytunnel", "http://private.test:8080/tunnel"});
    EXPECT_EQ(direct.out, "direct\n200") << direct;
    EXPECT_EQ(Text(kOtherUpstreamLog).find("private.test"), std::string::npos);
    // Without adv_enabled the HTTP proxy tunnels as well.
    UseProxy(3128, true);
    ASSERT_TRUE(WaitLines(2)) << Text(kRelayOut);
    EXPECT_NE(Lines()[1].find("\"reconfigured\":true"), std::string::npos) << Lines()[1];
    Result one = Curl({"--proxytunnel", "http://public.test:8080/one"});
    EXPECT_EQ(one.out, "direct\n200") << one;
    EXPECT_NE(Text(kUpstreamLog).find("CONNECT public.test:8080 ok"), std::string::npos);
}

// A TLS origin with a certificate made for the test: the tunnel carries
// the handshake whole, through the proxy or direct.
TEST_F(Relay, HttpsReachesATlsOriginThroughTheTunnel) {
    Result made = runner::Run(
        {"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
         "/CN=public.test", "-addext", "subjectAltName=DNS:public.test,DNS:private.test", "-keyout",
         "/tmp/origin.key", "-out", "/tmp/origin.crt"},
        "", {});
    ASSERT_EQ(made.status, 0) << made;
    servers_.push_back(Serve(
        {"/usr/bin/python3", VELKPROXY_ROUTE_SERVER, "8443", "/tmp/origin.crt", "/tmp/origin.key"},
        "/tmp/origin-tls.out"));
    Result alone =
        Curl({"--noproxy", "*", "--cacert", "/tmp/origin.crt", "https://public.test:8443/alone"});
    ASSERT_EQ(alone.out, "direct\n200") << alone;
    ASSERT_NO_FATAL_FAILURE(StartRelay());
    Result proxied = Curl({"--cacert", "/tmp/origin.crt", "https://public.test:8443/tls"});
    EXPECT_EQ(proxied.out, "direct\n200") << proxied;
    EXPECT_NE(Text(kUpstreamLog).find("CONNECT public.test:8443 ok"), std::string::npos)
        << Text(kUpstreamLog);
    Result direct = Curl({"--cacert", "/tmp/origin.crt", "https://private.test:8443/tls"});
    EXPECT_EQ(direct.out, "direct\n200") << direct;
    EXPECT_EQ(Text(kUpstreamLog).find("private.test"), std::string::npos) << Text(kUpstreamLog);
    // A certificate the client does not trust fails the handshake, through
    // the relay as well: the tunnel does not end TLS itself.
    Result untrusted = Curl({"https://public.test:8443/untrusted"});
    EXPECT_EQ(untrusted.status, 60) << untrusted;
}

TEST_F(Relay, AChangeReachesTheNextRequest) {
    ASSERT_NO_FATAL_FAILURE(StartRelay());
    const std::string url = "http://public.test:8080/";
    EXPECT_EQ(Curl({url}).out, "proxy\n200");
    // The switch, the list and the interfaces are the helper's, asked
    // afresh: the very next request, without waiting for the relay.
    std::size_t before = Lines().size();
    Conf("proxy_enabled=no\n");
    EXPECT_EQ(Curl({url}).out, "direct\n200");
    // Nor does Squid read its configuration again for the switch: that
    // would close its ports for a moment.
    ASSERT_TRUE(WaitLines(before + 1)) << Text(kRelayOut);
    EXPECT_NE(Lines().back().find("\"reconfigured\":false"), std::string::npos) << Lines().back();
    UseProxy(3128, true, "no_proxy=public.test\n");
    EXPECT_EQ(Curl({url}).out, "direct\n200");
    UseProxy(3128, true);
    EXPECT_EQ(Curl({url}).out, "proxy\n200");
    ASSERT_TRUE(test_ip::RunAll({"link add relay0 type veth peer name relay1",
                                 "addr add 203.0.113.1/24 dev relay0", "link set relay0 up",
                                 "link set relay1 up"}));
    ASSERT_TRUE(test_ip::WaitRunning({"relay0"}));
    EXPECT_EQ(Curl({url}).out, "direct\n200");
    ASSERT_TRUE(test_ip::Run("link del relay0"));
    EXPECT_EQ(Curl({url}).out, "proxy\n200");
    // /etc/hosts is also Squid's, which reads it with its configuration:
    // the relay has Squid read it again, and says so once it has.
    std::size_t seen = Lines().size();
    std::string hosts = Text("/etc/hosts");
    sandbox::WriteFile("/etc/hosts", hosts + "192.168.1.20 moved.test\n");
    ASSERT_TRUE(WaitLineAfter(seen, "\"hosts\"]")) << Text(kRelayOut);
    EXPECT_EQ(Curl({"http://moved.test:8080/"}).out, "direct\n200");
    // A parent and a credential are Squid's: reconfigured, then used.
    servers_.push_back(
        Serve({"/usr/bin/python3", VELKPROXY_RELAY_UPSTREAM, "3130", kOtherUpstreamLog},
              "/tmp/upstream2.out"));
    seen = Lines().size();
    UseProxy(3130, false);
    ASSERT_TRUE(WaitLineAfter(seen, "\"reconfigured\":true")) << Text(kRelayOut);
    EXPECT_EQ(Curl({"http://public.test:8080/second"}).out, "proxy\n200");
    EXPECT_NE(Text(kOtherUpstreamLog).find("GET http://public.test:8080/second ok"),
              std::string::npos);
}

TEST_F(Relay, WhatCannotBeDecidedIsRefusedWithTheReasonAndNeverDirect) {
    ASSERT_NO_FATAL_FAILURE(StartRelay());
    ASSERT_NO_FATAL_FAILURE(MakeConfUnreadable());
    for (const char *url : {"http://private.test:8080/unread", "http://public.test:8080/unread"}) {
        Result r = Curl({url});
        EXPECT_NE(r.out.find("502"), std::string::npos) << r;
        EXPECT_NE(r.out.find("cannot decide"), std::string::npos) << r;
        EXPECT_NE(r.out.find("read"), std::string::npos) << r;
        EXPECT_NE(r.out.substr(0, 6), "direct") << r;  // the origin's answer
    }
    EXPECT_EQ(Text(kUpstreamLog).find("unread"), std::string::npos);
}

TEST_F(Relay, TheCacheManagerIsRefusedToEveryClient) {
    ASSERT_NO_FATAL_FAILURE(StartRelay());
    for (const char *page : {"server_list", "config", "menu"}) {
        SCOPED_TRACE(page);
        // Asked through the relay, and of the relay as an origin.
        for (bool through : {true, false}) {
            std::vector<std::string> args = {"http://127.0.0.1:3129/squid-internal-mgr/" +
                                             std::string(page)};
            if (!through) args.insert(args.begin(), {"--noproxy", "*"});
            Result r = Curl(args);
            EXPECT_NE(r.out.find("\n403"), std::string::npos) << r;
            EXPECT_EQ(r.out.find(kUser + std::string(":")), std::string::npos) << r;
            EXPECT_EQ(r.out.find("3128"), std::string::npos) << r;
        }
    }
    Result object = Curl({"cache_object://127.0.0.1/server_list"});
    EXPECT_EQ(object.out.find("3128"), std::string::npos) << object;
}

TEST_F(Relay, AProtectedConfigurationIsReadOnceSquidsUserIsOfTheGroup) {
    std::string group = Text("/etc/group");
    sandbox::WriteFile("/etc/group", group + "velkproxy:x:4300:\n");
    ASSERT_EQ(::chown(kConf, 0, 4300), 0);
    ASSERT_EQ(::chmod(kConf, 0640), 0);
    ASSERT_NO_FATAL_FAILURE(StartRelay());
    Result refused = Curl({"http://public.test:8080/protected"});
    EXPECT_NE(refused.out.find("cannot read /etc/proxy.conf: Permission denied"), std::string::npos)
        << refused;
    EXPECT_EQ(StopRelay(SIGTERM), 0);
    sandbox::WriteFile("/etc/group", group + "velkproxy:x:4300:proxy\n");
    ASSERT_NO_FATAL_FAILURE(StartRelay());
    EXPECT_EQ(Curl({"http://public.test:8080/protected"}).out, "proxy\n200");
}

// The credential's text in every file of /proc/PID that names `entry`, for
// every process the sandbox sees: the pids that hold it.
std::vector<std::string> Holding(const std::string &entry, const std::string &text) {
    std::vector<std::string> pids;
    DIR *proc = ::opendir("/proc");
    while (dirent *e = proc ? ::readdir(proc) : nullptr) {
        std::string pid = e->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        if (Text("/proc/" + pid + "/" + entry).find(text) != std::string::npos) pids.push_back(pid);
    }
    if (proc) ::closedir(proc);
    return pids;
}

TEST_F(Relay, TheCredentialStaysInTheGeneratedConfiguration) {
    ASSERT_NO_FATAL_FAILURE(StartRelay());
    struct stat st;
    std::string conf = std::string(kState) + "/squid.conf";
    ASSERT_EQ(::stat(conf.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, getpwnam("proxy")->pw_gid);
    EXPECT_NE(Text(conf).find("P%%w@"), std::string::npos) << "the credential is lent by Squid";
    // A request that uses it, so that the helpers run while we look.
    EXPECT_EQ(Curl({"http://public.test:8080/credential"}).out, "proxy\n200");
    // The relay, Squid and its helpers are among the processes looked at.
    EXPECT_FALSE(Holding("cmdline", "velkproxy-relay-helper").empty());
    EXPECT_FALSE(Holding("cmdline", "squid").empty());
    for (const char *entry : {"environ", "cmdline"})
        EXPECT_EQ(Holding(entry, kPassword), std::vector<std::string>{}) << entry;
    EXPECT_EQ(Text(std::string(kState) + "/squid/cache.log").find(kPassword), std::string::npos);
}

// Runs curl through the relay as `uid`:`gid` with `groups` beside; curl's
// exit status.
int CurlAs(uid_t uid, gid_t gid, const std::string &url, const std::vector<gid_t> &groups = {}) {
    return sandbox::RunAs(0, 0, [&] {
        if (::setgroups(groups.size(), groups.data()) != 0 || ::setresgid(gid, gid, gid) != 0 ||
            ::setresuid(uid, uid, uid) != 0)
            return 125;
        std::vector<std::string> env = kRelayEnv;
        std::vector<char *> envp;
        for (std::string &e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        const char *argv[] = {"/usr/bin/curl", "-s",        "-o",   "/dev/null", "-m", "20", "-x",
                              kRelayUrl,       url.c_str(), nullptr};
        pid_t pid = -1;
        if (::posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char **>(argv),
                          envp.data()) != 0)
            return 126;
        return sandbox::ExitCode(sandbox::Wait(pid));
    });
}

TEST_F(Relay, WhileACredentialIsLentOnlyTheGroupConnects) {
    // A member named in /etc/group, one whose primary group it is, and one
    // outside.
    std::string passwd = Text("/etc/passwd"), group = Text("/etc/group");
    sandbox::WriteFile("/etc/passwd",
                       passwd +
                           "velkmember:x:4242:4242::/nonexistent:/usr/sbin/nologin\n"
                           "velkprimary:x:4243:4300::/nonexistent:/usr/sbin/nologin\n"
                           "velkoutside:x:4244:4244::/nonexistent:/usr/sbin/nologin\n");
    sandbox::WriteFile("/etc/group", group + "velkproxy:x:4300:velkmember\n");
    ASSERT_NO_FATAL_FAILURE(StartRelay());
    const std::string url = "http://public.test:8080/group";
    constexpr int kRefused = 7;  // curl: could not connect
    EXPECT_EQ(CurlAs(4242, 4242, url), 0);
    EXPECT_EQ(CurlAs(4243, 4300, url), 0);
    EXPECT_EQ(CurlAs(4244, 4244, url), kRefused);
    EXPECT_EQ(CurlAs(0, 0, url), 0);
    // A unit's Group=velkproxy runs an outsider with the group: in.  Its
    // SupplementaryGroups= alone the socket does not show: out.
    EXPECT_EQ(CurlAs(4244, 4300, url), 0);
    EXPECT_EQ(CurlAs(4244, 4244, url, {4300}), kRefused);
    // Let in by the group's line, kept in step without a restart.
    std::size_t seen = Lines().size();
    sandbox::WriteFile("/etc/group", group + "velkproxy:x:4300:velkmember,velkoutside\n");
    ASSERT_TRUE(WaitLines(seen + 1));
    EXPECT_EQ(CurlAs(4244, 4244, url), 0);
    sandbox::WriteFile("/etc/group", group + "velkproxy:x:4300:velkmember\n");
    ASSERT_TRUE(WaitLines(seen + 2));
    EXPECT_EQ(CurlAs(4244, 4244, url), kRefused);
    // Without a credential every user may.
    UseProxy(3128, false);
    ASSERT_TRUE(WaitLines(seen + 3));
    EXPECT_NE(Lines().back().find("\"credential\":false"), std::string::npos) << Lines().back();
    EXPECT_EQ(CurlAs(4244, 4244, url), 0);
}

TEST_F(Relay, AGoneRelayLeavesNothingListening) {
    ASSERT_NO_FATAL_FAILURE(StartRelay());
    EXPECT_EQ(StopRelay(SIGTERM), 0);
    Result after_term = Curl({"http://private.test:8080/"});
    EXPECT_EQ(after_term.status, 7) << after_term;
    // Killed, it takes Squid with it.
    ASSERT_NO_FATAL_FAILURE(StartRelay());
    EXPECT_EQ(StopRelay(SIGKILL), 128 + SIGKILL);
    auto deadline = Clock::now() + std::chrono::seconds(10);
    Result after_kill;
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        after_kill = Curl({"http://private.test:8080/"});
    } while (after_kill.status != 7 && Clock::now() < deadline);
    EXPECT_EQ(after_kill.status, 7) << after_kill;
}

// Helpers that fail in each way a program can: Squid refuses the request,
// or the relay does not start; nothing goes direct.
TEST_F(Relay, AFailingHelperRefusesAndNeverSendsDirect) {
    struct Row {
        const char *script;
        const char *refusal;  // a part of the page; empty: the relay ends
    };
    const Row rows[] = {
        {"exit 0", ""},
        {"while read l; do echo BH; done", "neither sent directly nor through the proxy"},
        {"while read l; do echo OK; done", "the relay's decision helper gave no answer"},
        // A proxy that no parent stands for: Squid finds nowhere to send it.
        {"while read l; do echo OK velk_route=192.0.2.9:1; done", "could not be retrieved"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.script);
        sandbox::WriteFile("/tmp/helper", std::string("#!/bin/sh\n") + row.script + "\n", 0755);
        if (row.refusal[0] == '\0') {
            Result r = runner::Run({VELKPROXY_CLI_PATH, "relay", "--state-dir", kState}, "",
                                   {"VELKPROXY_RELAY_HELPER=/tmp/helper"});
            EXPECT_EQ(r.status, 1) << r;
            // Squid gives up on its helpers at once or after its first
            // accept: either way the relay ends with it.
            EXPECT_NE((r.out + r.err).find("Squid ended"), std::string::npos) << r;
            continue;
        }
        ASSERT_NO_FATAL_FAILURE(StartRelay({}, "/tmp/helper"));
        Result r = Curl({"http://private.test:8080/failing"});
        EXPECT_NE(r.out.find(row.refusal), std::string::npos) << r;
        EXPECT_NE(r.out.substr(0, 6), "direct") << r;
        StopRelay(SIGTERM);
    }
    EXPECT_EQ(Text(kUpstreamLog).find("failing"), std::string::npos);
}

TEST_F(Relay, AnAddressBeyondTheLoopbackIsRefused) {
    for (const char *listen : {"192.0.2.1:3129", "0.0.0.0:3129", "[2001:db8::1]:3129"}) {
        Result r = Cli({"relay", "--state-dir", kState, "--listen", listen});
        EXPECT_EQ(r.status, 2) << r;
        EXPECT_NE(r.err.find("not a loopback address"), std::string::npos) << r;
    }
}

}  // namespace
}  // namespace relay_test
