// SPDX-License-Identifier: MIT
#include "relay/squid_conf.h"

#include <arpa/inet.h>

#include <string.h>
#include <algorithm>
#include <charconv>
#include <cstring>

namespace velkrelay {
namespace {

// What a text taken into the configuration may hold: a host, a port, a
// percent-encoded credential.  Anything else (a blank, a line feed, a
// quote) could start another directive.
bool Safe(std::string_view text) {
    // An empty text is refused on its own, since all_of is true when there is nothing to test.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::strchr("-._~:[]%", c) != nullptr;
    });
}

// The value 0 to 15, or -1 for a character that is no hexadecimal digit, which is how Decoded
// tells an escape from a lone '%'.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The library's percent-encoding undone.
std::string Decoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A '%' without two hexadecimal digits after it stays as it is: "50%" and "%4" come out
        // unchanged.
        if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 &&
            HexDigit(text[i + 2]) >= 0) {
            // "%3A" gives 3 * 16 + 10 = 58, a colon.
            out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
            // Steps over both digits, so that nothing is decoded twice: "%2541" gives "%41", not
            // "A".
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The option login=USER:PASSWORD as one quoted token, so that a blank does
// not end it: a quote and a backslash escaped, and "%" written "%%".
std::string SquidLogin(std::string_view login) {
    // The login a%22b%25 decodes to a"b% and comes out as "login=a\"b%%" with its outer quotes.
    std::string text = Decoded(login), out = "\"login=";
    for (char c : text) {
        if (c == '%') out += '%';
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    ::explicit_bzero(text.data(), text.size());
    return out + '"';
}

// A credential that no quoting carries into one line.
bool LineSafe(std::string_view login) {
    // Tested after decoding, because "%0A" consists of characters that Safe accepts and becomes a
    // line feed only in SquidLogin.
    std::string text = Decoded(login);
    bool safe = std::none_of(text.begin(), text.end(),
                             [](char c) { return c == '\0' || c == '\n' || c == '\r'; });
    ::explicit_bzero(text.data(), text.size());
    return safe;
}

// The host of a "host:port" key as cache_peer takes it: no brackets.
std::string PeerHost(const std::string &key) {
    // Cut at the last colon, as an IPv6 host holds colons of its own: "[::1]:8080" gives "[::1]",
    // then "::1".
    std::string host = key.substr(0, key.rfind(':'));
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    return host;
}

std::string PeerPort(const std::string &key) {
    // Relies on the colon that ParentsOf requires of a key; without one the whole key would be
    // returned.
    return key.substr(key.rfind(':') + 1);
}

}  // namespace

// Puts back the brackets that ParseListen took off, so that the port's colon stays apart from
// those of an IPv6 address.
std::string Listen::Text() const {
    return (V6() ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

std::vector<Listen> DefaultListens() {
    return {{"127.0.0.1", kDefaultPort}, {"::1", kDefaultPort}};
}

std::optional<Listen> ParseListen(std::string_view text, std::string &why) {
    // The last colon is the port's; the earlier ones belong to an IPv6 address.
    std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) {
        why = "'" + std::string(text) + "' is not ADDR:PORT";
        return std::nullopt;
    }
    std::string_view address = text.substr(0, colon), port = text.substr(colon + 1);
    bool bracketed = address.size() >= 2 && address.front() == '[' && address.back() == ']';
    if (bracketed) address = address.substr(1, address.size() - 2);
    Listen listen{std::string(address), 0};
    // from_chars skips no blanks and takes no plus sign, and it reports a number too large for int
    // as an error. It stops quietly at the first character that is no digit, so "80x" is caught
    // only by comparing `end` with the end of the text.
    auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), listen.port);
    if (port.empty() || error != std::errc() || end != port.data() + port.size() ||
        listen.port < 1 || listen.port > 65535) {
        why = "'" + std::string(port) + "' is not a port number (1 to 65535)";
        return std::nullopt;
    }
    unsigned char bytes[16];
    bool loopback = false;
    if (!bracketed && ::inet_pton(AF_INET, listen.address.c_str(), bytes) == 1) {
        loopback = bytes[0] == 127;
    } else if (::inet_pton(AF_INET6, listen.address.c_str(), bytes) == 1) {
        // "::1:3129" splits into "::1" and "3129" and is refused with the spelling "[::1]:3129" as
        // the hint.
        if (!bracketed) {
            why = "an IPv6 address is written in brackets: [" + listen.address +
                  "]:" + std::string(port);
            return std::nullopt;
        }
        static constexpr unsigned char kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0,
                                                         0, 0, 0, 0, 0, 0, 0, 1};
        loopback = std::memcmp(bytes, kLoopback6, 16) == 0;
    } else {
        why = "'" + listen.address + "' is not an IPv4 or IPv6 address";
        return std::nullopt;
    }
    if (!loopback) {
        why = "'" + listen.address +
              "' is not a loopback address: the relay serves this machine's programs alone";
        return std::nullopt;
    }
    return listen;
}

std::vector<Parent> ParentsOf(const std::vector<std::string> &routes) {
    std::vector<Parent> parents;
    constexpr std::string_view kScheme = "http://";
    for (std::string_view route : routes) {
        if (!route.starts_with(kScheme)) continue;  // "direct://" or none
        route.remove_prefix(kScheme.size());
        Parent parent;
        std::size_t at = route.rfind('@');
        if (at != std::string_view::npos) {
            parent.login = std::string(route.substr(0, at));
            route.remove_prefix(at + 1);
        }
        parent.key = std::string(route);
        // A route that fails here is left out without a message, and no cache_peer line is made
        // for it.
        if (!Safe(parent.key) || parent.key.rfind(':') == std::string::npos ||
            (!parent.login.empty() && (!Safe(parent.login) || !LineSafe(parent.login))))
            continue;
        // The key alone decides: of two routes to one host and port, the first keeps its place and
        // its login, and the second's login is dropped.
        if (std::none_of(parents.begin(), parents.end(),
                         [&](const Parent &p) { return p.key == parent.key; }))
            parents.push_back(std::move(parent));
    }
    return parents;
}

// Squid takes the first http_access line that matches, so the order of these blocks is the policy:
// the manager refused, then what the helper refuses, then requests with a route note allowed, then
// the rest refused.
std::string SquidConfText(const Setup &setup) {
    const std::string &dir = setup.state_dir;
    std::string t =
        "# Made by velkproxy relay, and made again on every change: edits are lost.\n"
        "# Each request goes the way the proxy library decides for its URL.\n";
    for (const Listen &l : setup.listens) t += "http_port " + l.Text() + "\n";
    t += "cache_effective_user " + setup.squid_user +
         "\n"
         "pid_filename " +
         dir + "/squid/squid.pid\ncache_log " + dir +
         "/squid/cache.log\n"
         "access_log none\ncache_store_log none\nnetdb_filename none\ncoredump_dir none\n"
         "pinger_enable off\ncache deny all\ncache_mem 0 MB\n"
         "visible_hostname velkproxy-relay\nshutdown_lifetime 1 seconds\n"
         "forwarded_for delete\nerror_directory " +
         dir + "/errors\n";
    // The cache manager's pages show a parent's login= to whoever asks:
    // refused before anything else is looked at.
    t += "acl velk_manager_path urlpath_regex ^/squid-internal-mgr/\n"
         "http_access deny manager\nhttp_access deny velk_manager_path\n";
    // The decision, asked afresh for every request: nothing is kept.
    t += "external_acl_type velk_decide ttl=0 negative_ttl=0 cache=0 children-max=" +
         std::to_string(setup.helpers) +
         " children-startup=1 children-idle=1 %>rm %>rs %>rd %>rP " + setup.helper + "\n";
    // The helper's refusal makes the negated acl match, and deny_info then answers with status 502
    // and our page.
    t += "acl velk_decided external velk_decide\n"
         "deny_info 502:" +
         std::string(kRefusedPage) +
         " velk_decided\n"
         "http_access deny !velk_decided\n";
    // Only a request that the helper answered for goes anywhere; one it
    // could not answer (a helper that is gone) is refused.
    t += std::string("acl velk_routed note ") + kRouteNote + "\n" +
         "http_access allow velk_routed\n"
         "acl velk_undecided src all\n"
         "deny_info 502:" +
         kUndecidedPage +
         " velk_undecided\n"
         "http_access deny velk_undecided\n";
    // Squid looks at always_direct before never_direct. A request noted as direct therefore goes
    // straight out, while any other must use a parent and fails when that parent is down, rather
    // than going around it.
    t += std::string("acl velk_direct note ") + kRouteNote + " " + kDirect +
         "\n"
         "always_direct allow velk_direct\n"
         "never_direct allow all\n";
    for (std::size_t i = 0; i < setup.parents.size(); ++i) {
        const Parent &p = setup.parents[i];
        // The position in the list makes the name unique, and the same name serves the peer and
        // its acl.
        std::string name = "velk_parent" + std::to_string(i);
        t += "cache_peer " + PeerHost(p.key) + " parent " + PeerPort(p.key) +
             " 0 no-query no-digest no-netdb-exchange name=" + name;
        // The last "cache_peer " in the text is the line just added, so the switch to quoted
        // values lands right before it. The trailing blank keeps the search from stopping at a
        // "cache_peer_access" line.
        if (!p.login.empty()) {
            // Quoted values are read on the parent's line alone.
            t = t.substr(0, t.rfind("cache_peer ")) + "configuration_includes_quoted_values on\n" +
                t.substr(t.rfind("cache_peer ")) + " " + SquidLogin(p.login) +
                "\nconfiguration_includes_quoted_values off";
        }
        // The note is compared with the whole key, brackets included, although cache_peer got the
        // host without them; the helper must answer with exactly this text.
        t += "\nacl " + name + " note " + kRouteNote + " " + p.key + "\n";
        // The closing deny keeps a request routed to one parent from reaching another.
        t += "cache_peer_access " + name + " allow " + name + "\ncache_peer_access " + name +
             " deny all\n";
    }
    return t;
}

std::string RefusedPageText() {
    // Squid fills in the page: %U is the requested URL and %o the message that came with the
    // helper's refusal.
    return "<!DOCTYPE html>\n<html><head><title>Refused by the relay</title></head>\n"
           "<body><h1>Refused by the relay</h1>\n"
           "<p>%U was neither sent directly nor through the proxy: %o</p>\n"
           "</body></html>\n";
}

std::string UndecidedPageText() {
    // No %o here, since without an answer there is no message to show.
    return "<!DOCTYPE html>\n<html><head><title>Refused by the relay</title></head>\n"
           "<body><h1>Refused by the relay</h1>\n"
           "<p>%U was neither sent directly nor through the proxy: the relay's "
           "decision helper gave no answer.</p>\n"
           "</body></html>\n";
}

}  // namespace velkrelay
