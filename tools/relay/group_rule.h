// SPDX-License-Identifier: MIT
// Who may connect to the relay while it lends a credential: root and the
// members of the group velkproxy, by a table of the relay's own in
// nftables that refuses everyone else's connections to its ports.
#ifndef VELKPROXY_TOOLS_RELAY_GROUP_RULE_H
#define VELKPROXY_TOOLS_RELAY_GROUP_RULE_H

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "relay/squid_conf.h"

namespace velkrelay {

inline constexpr char kRelayGroup[] = "velkproxy";
inline constexpr char kTableName[] = "velkproxy_relay";

// Root, the users that /etc/group lists in `group`, and those whose
// primary group it is in /etc/passwd (whom the group's line need not
// name), sorted, each once.
std::vector<uid_t> GroupMembers(const char *group);
// The group's number, none when there is no such group.
std::optional<gid_t> GroupId(const char *group);

// The nft script that puts the table in place of any before it, in one
// transaction: connections to `listens` are reset unless their socket's
// user is one of `members` or its group is `group` (a process running
// with that group, as a unit's Group= makes it, reads the configuration
// too; its supplementary groups are not the socket's to show).
std::string RuleScript(const std::vector<Listen> &listens, const std::vector<uid_t> &members,
                       std::optional<gid_t> group);
// The nft script that removes the table, whether it is there or not.
std::string RemovalScript();

// Runs nft on `script`; false with nft's words in `error`.
bool RunNft(const std::string &script, std::string &error);

}  // namespace velkrelay

#endif
