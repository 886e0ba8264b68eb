// SPDX-License-Identifier: MIT
// The configuration's no_proxy list as the command reads it and hands it on
// to programs that do not link the library.
#ifndef VELKPROXY_TOOLS_NO_PROXY_WRITER_H
#define VELKPROXY_TOOLS_NO_PROXY_WRITER_H

#include <string>
#include <string_view>
#include <vector>

#include "velkproxy_no_proxy_entry.h"

namespace velkcli {

// The list as the library reads it: the value of the last no_proxy line of
// the cache, empty without one.
std::string ListedText();

// The list's entries that match something, as env's no_proxy writes them
// for curl, wget, Go and Python alike: "*" alone for the whole list "*"; a
// name lower-case with a leading dot, and a name written without one also
// upper-case without it (wget and Go read ".NAME" as the names below NAME
// alone; requests compares an entry's case as a suffix of the host, so that
// "name" alone would also match "evilname"); an address as its canonical text, an
// IPv6 one also in brackets (the only form that urllib matches); a network
// as NETWORK/PREFIX, a /0 as its two halves (curl compares a /0 as one
// address).  Entries with a port and those that match nothing are left out.
std::vector<std::string> ListedExports(std::string_view list);

// The list taken apart for the auto-config file.
struct ListedParts {
    bool all = false;                             // the list "*"
    std::vector<std::string> names;               // lower-case, without dots around
    std::vector<std::string> bare;                // those of names written without a leading dot
    std::vector<velk::no_proxy::Entry> networks;  // kNetwork entries
};
ListedParts ListedEntries(std::string_view list);

}  // namespace velkcli

#endif
