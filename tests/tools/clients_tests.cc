// SPDX-License-Identifier: MIT
// The proxy variables of exec as the real clients read them: curl, wget,
// Python's urllib and requests, each asked for every host of the shared
// table, through one local server that is both their proxy and every
// origin.  Which way each went is pinned, also where it differs from the
// library's decision, so that a change of either side is seen.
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
#include "host_table.h"
#include "velkproxy.h"

namespace cli_test {
namespace {

constexpr const char *kClients[] = {"curl", "wget", "urllib", "requests"};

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
};

// Which way each client went, in the order of kClients: P through the
// proxy, D direct, N direct to an address that cannot be reached without a
// zone (so a client that times out is told from one that went direct).  Measured with curl
// 7.88, wget 1.21, Python 3.11's urllib and requests 2.28; velkproxy(1)
// has the same table.
const std::map<std::string, std::string> kMeasured = {
    {"10.1.2.3", "DPPD"},
    {"11.1.2.3", "PPPP"},
    {"127.0.0.1", "DDDD"},
    {"127.8.9.10", "DPPD"},
    {"169.254.1.1", "DPPD"},
    {"169.253.1.1", "PPPP"},
    {"172.16.5.5", "DPPD"},
    {"172.31.255.254", "DPPD"},
    {"172.15.0.1", "PPPP"},
    {"172.32.0.1", "PPPP"},
    {"192.168.1.20", "DPPD"},
    {"192.169.1.1", "PPPP"},
    {"100.64.0.1", "PPPP"},
    {"203.0.113.7", "PPPP"},
    {"::1", "DDDD"},
    {"fd00::1", "PPPD"},
    {"fc00::1", "PPPD"},
    {"fe80::1", "PPPN"},
    {"ff02::1", "PPPN"},
    {"fbff::1", "PPPD"},
    {"2001:db8::1", "PPPD"},
    {"::ffff:10.1.2.3", "PPPP"},
    {"::ffff:203.0.113.7", "PPPP"},
    {"localhost", "DDDD"},
    {"private.test", "DDDD"},
    {"intranet.test", "DDDD"},
    {"public.test", "PPPP"},
    {"ula.test", "DDDD"},
    {"global6.test", "PPPP"},
    {"192.0.2.77", "DPPD"},
    {"veth-peer.test", "DDDD"},
    {"unknown.invalid", "PPPP"},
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
// (a name as .NAME, networks in CIDR, an IPv6 address also in brackets),
// and the names of /etc/hosts that the list's networks hold.  The same
// list as the bridges' test.
constexpr char kListed[] =
    "no_proxy= PUBLIC.test., .mixed.test,unknown.invalid, 11.1.2.0/24, 169.253.1.1,"
    "100.64.0.0/10, 203.0.113.7, 2001:db8::/32, 192.0.2.0/25, example.com:80, bad entry\n";

// Measured as kMeasured was.  curl 7.88 compares an IPv6 host with no_proxy
// as a name, so a network of IPv6 addresses reaches no client; wget and
// urllib know no CIDR; and no client resolves a name for its networks:
// env lists the names of /etc/hosts that they hold.
const std::map<std::string, std::string> kMeasuredListed = {
    {"10.1.2.3", "PPPP"},
    {"11.1.2.3", "DPPD"},
    {"127.0.0.1", "PPPP"},
    {"127.8.9.10", "PPPP"},
    {"169.254.1.1", "PPPP"},
    {"169.253.1.1", "DDDD"},
    {"172.16.5.5", "PPPP"},
    {"172.31.255.254", "PPPP"},
    {"172.15.0.1", "PPPP"},
    {"172.32.0.1", "PPPP"},
    {"192.168.1.20", "PPPP"},
    {"192.169.1.1", "PPPP"},
    {"100.64.0.1", "DPPD"},
    {"203.0.113.7", "DDDD"},
    {"::1", "PPPP"},
    {"fd00::1", "PPPP"},
    {"fc00::1", "PPPP"},
    {"fe80::1", "PPPP"},
    {"ff02::1", "PPPP"},
    {"fbff::1", "PPPP"},
    {"2001:db8::1", "PPPP"},
    {"::ffff:10.1.2.3", "PPPP"},
    {"::ffff:203.0.113.7", "PPPD"},
    {"localhost", "PPPP"},
    {"private.test", "PPPP"},
    {"intranet.test", "PPPP"},
    {"public.test", "DDDD"},
    {"ula.test", "PPPP"},
    {"global6.test", "DDDD"},
    {"192.0.2.77", "DPPD"},
    {"veth-peer.test", "DDDD"},
    {"unknown.invalid", "NPNN"},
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

}  // namespace
}  // namespace cli_test
