// SPDX-License-Identifier: MIT
// The proxy variables that send every program to the local relay, for
// env, exec and watch with --relay.
#ifndef VELKPROXY_TOOLS_RELAY_ENV_H
#define VELKPROXY_TOOLS_RELAY_ENV_H

#include <optional>
#include <string>

#include "bridges/export.h"

namespace velkcli {

// Where velkproxy relay listens unless told otherwise.
inline constexpr char kRelayDefaultAddress[] = "127.0.0.1:3129";

// The relay's ADDRESS:PORT from the value of --relay, empty for the
// default: an address of loopback (IPv6 in brackets) and a port, as the
// relay listens on nothing else; nothing after a message naming `verb`.
std::optional<std::string> RelayAddress(const char *verb, const std::string &value);

// Both proxies at the relay and no credential: the relay adds it.
// no_proxy names this host only in the forms that every client matches
// exactly; ::1 is left out, since requests reads it as a suffix and would
// send [2001:db8::1] past the relay.
Exports RelayExports(const std::string &address);

}  // namespace velkcli

#endif
