// SPDX-License-Identifier: MIT
// The checks that set makes before anything is read or written.  Each
// answers why a value cannot work for its key, or null when it can.  Pure
// functions, so that they can be tested without the library.
#ifndef VELKPROXY_TOOLS_VALUES_H
#define VELKPROXY_TOOLS_VALUES_H

#include <arpa/inet.h>

#include <string>
#include <string_view>

#include "velkproxy_no_proxy_entry.h"

namespace velkcli {

// A proxy host: a name, an IPv4 address or an IPv6 address with or without
// brackets; empty for none.  Everything else that a URL may hold around a
// host (scheme, user, port, path) is refused, since the library would put
// it between "http://" and ":PORT" as it stands.
inline const char *HostProblem(std::string_view host) {
    if (host.empty()) return nullptr;
    for (unsigned char c : host)
        if (c <= ' ' || c == 0x7f) return "holds a blank or a control character";
    if (host.find("://") != std::string_view::npos) return "is a URL, not a host";
    if (host.find('/') != std::string_view::npos) return "holds a path";
    if (host.find('@') != std::string_view::npos) return "holds a user";
    in6_addr v6{};
    if (host.front() == '[') {
        std::size_t close = host.find(']');
        if (close == std::string_view::npos) return "has no closing bracket";
        if (close + 1 < host.size())
            return host[close + 1] == ':' ? "holds a port" : "goes on after its bracket";
        std::string inner(host.substr(1, close - 1));
        return inet_pton(AF_INET6, inner.c_str(), &v6) == 1 ? nullptr
                                                            : "is not an IPv6 address in brackets";
    }
    if (host.find(':') != std::string_view::npos) {
        if (inet_pton(AF_INET6, std::string(host).c_str(), &v6) == 1) return nullptr;
        return host.find(':') == host.rfind(':') ? "holds a port" : "is not an IPv6 address";
    }
    // A name, of which an IPv4 address is one form: labels of letters,
    // digits, '-' and '_', one trailing dot allowed.
    std::string_view name = host.back() == '.' ? host.substr(0, host.size() - 1) : host;
    if (name.size() > 253) return "is longer than a host name can be";
    std::size_t label = 0;
    for (char c : name) {
        if (c == '.') {
            if (label == 0) return "has an empty label";
            label = 0;
            continue;
        }
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '_';
        if (!ok) return "holds a character that no host name has";
        if (++label > 63) return "has a label longer than 63 characters";
    }
    if (label == 0) return "has an empty label";
    return nullptr;
}

// A port from 1 to 65535 in decimal digits; empty for the default port.
inline const char *PortProblem(std::string_view port) {
    if (port.empty()) return nullptr;
    unsigned long value = 0;
    for (char c : port) {
        if (c < '0' || c > '9') return "is not a port number (1 to 65535)";
        value = value * 10 + static_cast<unsigned long>(c - '0');
        if (value > 65535) return "is not a port number (1 to 65535)";
    }
    return value == 0 ? "is not a port number (1 to 65535)" : nullptr;
}

// A switch is written yes or no, exactly, as the library writes it.
inline const char *SwitchProblem(std::string_view value) {
    return value == "yes" || value == "no" ? nullptr : "takes yes or no";
}

// Basic authentication joins user and password with a colon, so a user
// that holds one cannot be told apart from its password.
inline const char *UserProblem(std::string_view user) {
    return user.find(':') == std::string_view::npos ? nullptr : "holds a colon";
}

// A no_proxy list in curl's NO_PROXY syntax whose every entry counts: why
// the first one that the decision would pass over does not, with that
// entry in `entry`; null when there is none.
inline const char *NoProxyProblem(std::string_view list, std::string_view &entry) {
    namespace np = velk::no_proxy;
    if (np::IsAll(list)) return nullptr;
    const char *why = nullptr;
    np::ForEachText(list, [&](std::string_view text) {
        if (why != nullptr) return;
        const np::Entry e = np::Classify(text);
        if (e.kind == np::Kind::kPort || e.kind == np::Kind::kBad) {
            why = e.why;
            entry = text;
        }
    });
    return why;
}

}  // namespace velkcli

#endif
