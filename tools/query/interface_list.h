// SPDX-License-Identifier: MIT
// The interface listing as the verbs read it: its limit, its text fields
// and the running interfaces whose subnets the bypass decision tests.
#ifndef VELKPROXY_TOOLS_INTERFACE_LIST_H
#define VELKPROXY_TOOLS_INTERFACE_LIST_H

#include <netinet/in.h>

#include <cstddef>
#include <string>
#include <vector>

namespace velkcli {

// The interface enumeration's own limit, and the bypass decision's: at most
// 32 names per call.
inline constexpr int kMaxInterfaces = 32;

// A fixed-size text field of a record, which may fill it without a NUL.
std::string Field(const char *text, std::size_t size);

// An interface whose subnet the bypass decision tests: up, with a carrier,
// and an IPv4 address and netmask.
struct RunningSubnet {
    std::string name;
    std::string mask_text;
    in_addr address;
    in_addr mask;
};

// The running interfaces' subnets, in the listing's order, one for each
// IPv4 address of an interface; false after a message that names `verb`
// when the interfaces cannot be listed.
bool RunningSubnets(const char *verb, std::vector<RunningSubnet> &out);

}  // namespace velkcli

#endif
