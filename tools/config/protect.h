// SPDX-License-Identifier: MIT
// The configuration protected for the group of its readers.
#ifndef VELKPROXY_TOOLS_PROTECT_H
#define VELKPROXY_TOOLS_PROTECT_H

namespace velkcli {

// The system group whose members, with root, read a protected
// configuration (the packages make it).
inline constexpr char kReadersGroup[] = "velkproxy";

// True when users other than root and the members of kReadersGroup may read
// /etc/proxy.conf: its owner, its group, others or an access list entry.
bool ConfigurationExposed();

}  // namespace velkcli

#endif
