// SPDX-License-Identifier: MIT
// The proxy variables of exec as the real clients read them: curl, wget,
// Python's urllib and requests, Go's http.ProxyFromEnvironment, each asked
// for every host of the shared table, through one local server that is
// both their proxy and every origin.  Which way each went is pinned, also
// where it differs from the library's decision, so that a change of either
// side is seen.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "command_fixture.h"
#include "dns_responder.h"
#include "host_table.h"
#include "velkproxy.h"

namespace cli_test {
namespace {

constexpr const char *kClients[] = {"curl", "wget", "urllib", "requests", "go"};
constexpr char kGoClient[] = "/tmp/go-client";

// Each client as one program over every URL given, printing the server's
// answer a line ("none" when it got none).
const std::map<std::string, std::string> kClientScripts = {
    {"curl", "for u; do r=$(curl -s -m 20 \"$u\"); echo \"${r:-none}\"; done"},
    {"wget", "for u; do r=$(wget -q -O - -T 20 -t 1 \"$u\"); echo \"${r:-none}\"; done"},
    {"urllib",
     "exec /usr/bin/python3 -c '\n"
     "import sys, urllib.request\n"
     "for u in sys.argv[1:]:\n"
     "    try: print(urllib.request.urlopen(u, timeout=20).read().decode().strip())\n"
     "    except Exception: print(\"none\")\n' \"$@\""},
    {"requests",
     "exec /usr/bin/python3 -c '\n"
     "import sys, requests\n"
     "for u in sys.argv[1:]:\n"
     "    try: print(requests.get(u, timeout=20).text.strip())\n"
     "    except Exception: print(\"none\")\n' \"$@\""},
    {"go", std::string("exec ") + kGoClient + " \"$@\""},
};

// Which way each client went, in the order of kClients: P through the
// proxy, D direct, N direct to an address that cannot be reached without a
// zone (so a client that times out is told from one that went direct).
// Measured with curl 7.88, wget 1.21, Python 3.11's urllib, requests 2.28
// and Go 1.19 (which never proxies localhost, 127.x or ::1, whatever the
// variables say); velkproxy(1) has the same table.
const std::map<std::string, std::string> kMeasured = {
    {"10.1.2.3", "DPPDD"},
    {"11.1.2.3", "PPPPP"},
    {"127.0.0.1", "DDDDD"},
    {"127.8.9.10", "DPPDD"},
    {"169.254.1.1", "DPPDD"},
    {"169.253.1.1", "PPPPP"},
    {"172.16.5.5", "DPPDD"},
    {"172.31.255.254", "DPPDD"},
    {"172.15.0.1", "PPPPP"},
    {"172.32.0.1", "PPPPP"},
    {"192.168.1.20", "DPPDD"},
    {"192.169.1.1", "PPPPP"},
    {"100.64.0.1", "PPPPP"},
    {"203.0.113.7", "PPPPP"},
    {"::1", "DDDDD"},
    {"fd00::1", "PPPDD"},
    {"fc00::1", "PPPDD"},
    {"fe80::1", "PPPNN"},
    {"ff02::1", "PPPNN"},
    {"fbff::1", "PPPDP"},
    {"2001:db8::1", "PPPDP"},
    {"::ffff:10.1.2.3", "PPPPD"},
    {"::ffff:203.0.113.7", "PPPPP"},
    {"localhost", "DDDDD"},
    {"private.test", "DDDDD"},
    {"intranet.test", "DDDDD"},
    {"public.test", "PPPPP"},
    {"ula.test", "DDDDD"},
    {"global6.test", "PPPPP"},
    {"192.0.2.77", "DPPDD"},
    {"veth-peer.test", "DDDDD"},
    {"unknown.invalid", "PPPPP"},
};

class Clients : public Command {
protected:
    void SetUp() override {
        Command::SetUp();
        if (HasFatalFailure()) return;
        rows_ = HostTable();
        ASSERT_FALSE(rows_.empty()) << "no table of hosts at " << VELKPROXY_HOSTS_TABLE;
        std::string hosts = "127.0.0.1 localhost\n";
        for (const HostRow &row : rows_)
            if (row.address != "-" && row.host != "localhost")
                hosts += row.address + " " + row.host + "\n";
        sandbox::WriteFile("/etc/hosts", hosts);
        // Every address of the table is this machine's, on the loopback
        // (which the interface listing never shows), so that a direct
        // request reaches the server too.  Link-local and multicast ones
        // cannot be reached without a zone: a request for them is seen by
        // the server only through the proxy.
        AddToLoopback(rows_);
        ASSERT_NO_FATAL_FAILURE(BuildInterfaces());
        Result go = runner::Run({"/usr/bin/go", "build", "-o", kGoClient, VELKPROXY_GO_CLIENT}, "",
                                {"GOCACHE=/tmp/go-cache", "HOME=/tmp", "GO111MODULE=off"});
        ASSERT_EQ(go.status, 0) << go;
        // The server's messages go to a file, so that a failure can show them.
        int out = ::open(kServerLog, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(out, 0);
        server_ = Start({"/usr/bin/python3", VELKPROXY_ROUTE_SERVER, "8080"}, in, out, false);
        ::close(in);
        ::close(out);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (ServerLog().find("ready") == std::string::npos &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_NE(ServerLog().find("ready"), std::string::npos) << ServerLog();
        Conf("proxy_enabled=yes\nhttp_host=127.0.0.1\nhttp_port=8080\n");
    }
    void TearDown() override {
        if (server_.pid > 0) {
            ::kill(server_.pid, SIGTERM);
            Wait(server_.pid);
        }
        Command::TearDown();
    }

    // P or D for each host, as `client` went after `velkproxy exec`.
    std::string Routes(const std::string &client) const {
        std::vector<std::string> args = {"exec", "--", "/bin/sh", "-c", kClientScripts.at(client),
                                         "sh"};
        for (const HostRow &row : rows_) {
            bool v6 = row.host.find(':') != std::string::npos;
            args.push_back("http://" + (v6 ? "[" + row.host + "]" : row.host) + ":8080/");
        }
        Result r = Cli(args);
        EXPECT_EQ(r.status, 0) << r;
        std::string routes;
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);)
            routes += line == "proxy" ? 'P' : line == "direct" ? 'D' : 'N';
        EXPECT_EQ(routes.size(), rows_.size()) << r;
        return routes;
    }

    // Every client's route for every host against `measured`, and how many
    // hosts each agrees with the library on, for the figures of
    // velkproxy(1).
    void ExpectRoutes(const std::map<std::string, std::string> &measured) {
        std::map<std::string, std::string> seen;  // host: one letter per client
        for (const char *client : kClients) {
            std::string routes = Routes(client);
            for (std::size_t i = 0; i < rows_.size() && i < routes.size(); ++i)
                seen[rows_[i].host] += routes[i];
        }
        int agree[std::size(kClients)] = {};
        for (const HostRow &row : rows_) {
            auto pinned = measured.find(row.host);
            EXPECT_NE(pinned, measured.end()) << row.host << " (" << row.note << ") is not pinned; "
                                              << "measured " << seen[row.host];
            if (pinned != measured.end()) {
                EXPECT_EQ(seen[row.host], pinned->second) << row.host << ": " << row.note << "\n"
                                                          << ServerState();
            }
            bool library_direct = VELKProxyIsNeedProxy(row.host.c_str()) == 0;
            for (std::size_t c = 0; c < std::size(kClients); ++c)
                if (c < seen[row.host].size() && (seen[row.host][c] != 'P') == library_direct)
                    ++agree[c];
        }
        for (std::size_t c = 0; c < std::size(kClients); ++c)
            RecordProperty(std::string("agree_") + kClients[c], agree[c]);
        std::cout << "hosts " << rows_.size() << ", agreeing with the library:";
        for (std::size_t c = 0; c < std::size(kClients); ++c)
            std::cout << ' ' << kClients[c] << ' ' << agree[c];
        std::cout << '\n';
    }

    static std::string ServerLog() { return sandbox::ReadFile(kServerLog).value_or(""); }

    // Whether the server still runs, and what it said, for a failure.
    std::string ServerState() const {
        int status = 0;
        pid_t gone = ::waitpid(server_.pid, &status, WNOHANG);
        std::string state = gone == 0 ? "the server runs" : "the server has ended";
        return state + "; it said:\n" + ServerLog();
    }

    static constexpr char kServerLog[] = "/tmp/route-server.log";
    std::vector<HostRow> rows_;
    Child server_;
};

// With the administrator's list and the automatic rules off, so that only
// the list sends a host direct: each entry as env writes it for the clients
// (a name as .NAME and, written without the dot, also as NAME upper-case;
// networks in CIDR; an IPv6 address also in brackets), and the names of
// /etc/hosts that the list's networks hold.  The same list as the bridges'
// test.
constexpr char kListed[] =
    "no_proxy= PUBLIC.test., .mixed.test,unknown.invalid, 11.1.2.0/24, 169.253.1.1,"
    "100.64.0.0/10, 203.0.113.7, 2001:db8::/32, 192.0.2.0/25, example.com:80, bad entry\n";

// Measured as kMeasured was.  curl 7.88 compares an IPv6 host with no_proxy
// as a name, so a network of IPv6 addresses reaches no client; wget and
// urllib know no CIDR; and no client resolves a name for its networks:
// env lists the names of /etc/hosts that they hold.
const std::map<std::string, std::string> kMeasuredListed = {
    {"10.1.2.3", "PPPPP"},
    {"11.1.2.3", "DPPDD"},
    {"127.0.0.1", "PPPPD"},
    {"127.8.9.10", "PPPPD"},
    {"169.254.1.1", "PPPPP"},
    {"169.253.1.1", "DDDDD"},
    {"172.16.5.5", "PPPPP"},
    {"172.31.255.254", "PPPPP"},
    {"172.15.0.1", "PPPPP"},
    {"172.32.0.1", "PPPPP"},
    {"192.168.1.20", "PPPPP"},
    {"192.169.1.1", "PPPPP"},
    {"100.64.0.1", "DPPDD"},
    {"203.0.113.7", "DDDDD"},
    {"::1", "PPPPD"},
    {"fd00::1", "PPPPP"},
    {"fc00::1", "PPPPP"},
    {"fe80::1", "PPPPP"},
    {"ff02::1", "PPPPP"},
    {"fbff::1", "PPPPP"},
    {"2001:db8::1", "PPPPD"},
    {"::ffff:10.1.2.3", "PPPPP"},
    {"::ffff:203.0.113.7", "PPPDD"},
    {"localhost", "PPPPD"},
    {"private.test", "PPPPP"},
    {"intranet.test", "PPPPP"},
    {"public.test", "DDDDD"},
    {"ula.test", "PPPPP"},
    {"global6.test", "DDDDD"},
    {"192.0.2.77", "DPPDD"},
    {"veth-peer.test", "DDDDD"},
    {"unknown.invalid", "NNNNN"},
};

TEST_F(Clients, EachClientGoesTheWayMeasuredForEveryHost) {
    ExpectRoutes(kMeasured);
}

TEST_F(Clients, EachClientGoesTheWayMeasuredWithAListAlone) {
    Conf(std::string("proxy_enabled=yes\nhttp_host=127.0.0.1\nhttp_port=8080\n"
                     "bypass_enabled=no\n") +
         kListed);
    ExpectRoutes(kMeasuredListed);
}

// Names that only the test's name server knows, all on a public address, so
// that only the list sends them direct: one listed as a name, one with a
// leading dot (the library reads both as the name and the names below it),
// and a name that merely ends in each.
const std::map<std::string, std::string> kMeasuredNames = {
    {"corp.example", "DDDDD"},   {"sub.corp.example", "DDDDD"},   {"evilcorp.example", "PPPPP"},
    {"dotted.example", "DPDDP"}, {"sub.dotted.example", "DDDDD"}, {"evildotted.example", "PPPPP"},
};

TEST_F(Clients, EachClientKeepsAnAdministratorsNameAsAName) {
    std::map<std::string, std::string> known;
    rows_.clear();
    for (const auto &[host, routes] : kMeasuredNames) {
        known[host] = "203.0.113.7";
        rows_.push_back({host, "-", "a name that only the name server knows"});
    }
    dns::Responder server(dns::Reply::kNxDomain, known);
    ASSERT_TRUE(server.bound());
    sandbox::WriteFile("/etc/nsswitch.conf", "hosts: files dns\n", 0644);
    sandbox::RemoveAll("/etc/resolv.conf");
    sandbox::WriteFile("/etc/resolv.conf", "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n",
                       0644);
    Conf(
        "proxy_enabled=yes\nhttp_host=127.0.0.1\nhttp_port=8080\nbypass_enabled=no\n"
        "no_proxy=corp.example, .Dotted.example\n");
    ExpectRoutes(kMeasuredNames);
    EXPECT_GT(server.queries(), 0);
}

}  // namespace
}  // namespace cli_test
