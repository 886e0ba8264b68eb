// SPDX-License-Identifier: MIT
// The shared table of hosts (tests/support/hosts.tsv) that the clients'
// tests and the relay's ask for: each host, its address and its note.
#ifndef VELKPROXY_TESTS_TOOLS_HOST_TABLE_H
#define VELKPROXY_TESTS_TOOLS_HOST_TABLE_H

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "run_ip.h"

#ifndef VELKPROXY_HOSTS_TABLE
#error "the build passes the hosts table's path"
#endif

namespace cli_test {

struct HostRow {
    std::string host, address, note;
};

inline std::vector<HostRow> HostTable() {
    std::vector<HostRow> rows;
    std::ifstream table(VELKPROXY_HOSTS_TABLE);
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        HostRow row;
        std::getline(fields, row.host, '\t');
        std::getline(fields, row.address, '\t');
        std::getline(fields, row.note);
        if (!row.host.empty()) rows.push_back(row);
    }
    return rows;
}

// Every address of `rows` (host or address) put on the loopback; the
// link-local and multicast ones are left out, since they need a zone, and
// the mapped ones, which are IPv4's.
inline void AddToLoopback(const std::vector<HostRow> &rows) {
    for (const HostRow &row : rows) {
        for (const std::string &a : {row.host, row.address}) {
            bool v6 = a.find(':') != std::string::npos;
            if (a == "-" || a.rfind("::ffff:", 0) == 0 || a.rfind("fe80:", 0) == 0 ||
                a.rfind("ff", 0) == 0 || (!v6 && (a[0] < '0' || a[0] > '9')))
                continue;
            test_ip::Run(std::string(v6 ? "-6 " : "") + "addr add " + a + (v6 ? "/128" : "/32") +
                         " dev lo");
        }
    }
}

}  // namespace cli_test

#endif
