// SPDX-License-Identifier: MIT
// The relay's Squid configuration, made from what the relay knows and
// nothing else, so that the text can be checked without a Squid.
#ifndef VELKPROXY_TOOLS_RELAY_SQUID_CONF_H
#define VELKPROXY_TOOLS_RELAY_SQUID_CONF_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkrelay {

// An address and port to listen on, the address as its text without
// brackets.
struct Listen {
    std::string address;
    int port = 0;

    bool V6() const { return address.find(':') != std::string::npos; }
    // "127.0.0.1:3129" or "[::1]:3129".
    std::string Text() const;
};

inline constexpr int kDefaultPort = 3129;
std::vector<Listen> DefaultListens();

// "ADDR:PORT" or "[ADDR]:PORT" taken apart; only loopback addresses in
// numeric form are taken: the relay lends the credential to whoever
// reaches it.  nullopt with the reason in `why`.
std::optional<Listen> ParseListen(std::string_view text, std::string &why);

// A proxy that requests go through: its key is the "host:port" that the
// helper names it by (an IPv6 host in brackets), its login the credential
// as the library encodes it in a URL (user and password percent-encoded).
struct Parent {
    std::string key;
    std::string login;  // empty: no credential
};

// The parents that a route's URLs name, "http://[user:password@]host:port"
// for the http:// and the https:// proxy (empty or "direct://" for none),
// without one named twice.
std::vector<Parent> ParentsOf(const std::vector<std::string> &routes);

struct Setup {
    std::vector<Listen> listens;
    std::string state_dir;   // the pid file, the logs and the error pages
    std::string helper;      // the decision helper's program
    std::string squid_user;  // who Squid runs as
    std::vector<Parent> parents;
    int helpers = 16;  // at most this many decisions at once
};

// The names that the helper's answers carry and the configuration matches.
inline constexpr char kRouteNote[] = "velk_route";
inline constexpr char kDirect[] = "direct";
// The error pages of a refused request, in the state folder's errors/.
inline constexpr char kRefusedPage[] = "ERR_VELKPROXY_REFUSED";
inline constexpr char kUndecidedPage[] = "ERR_VELKPROXY_UNDECIDED";

// The whole squid.conf for `setup`.
std::string SquidConfText(const Setup &setup);

// The text of each of the two error pages.
std::string RefusedPageText();
std::string UndecidedPageText();

}  // namespace velkrelay

#endif
