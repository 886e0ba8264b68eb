// SPDX-License-Identifier: MIT
// The shared table of hosts (tests/support/hosts.tsv) that the clients'
// tests and the relay's ask for: each host, its address and its note.
#ifndef VELKPROXY_TESTS_TOOLS_HOST_TABLE_H
#define VELKPROXY_TESTS_TOOLS_HOST_TABLE_H

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

}  // namespace cli_test

#endif
