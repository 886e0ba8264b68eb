// SPDX-License-Identifier: MIT
// What the configuration's values can be: the rules that every way of
// writing or passing one on applies (the command's set and check, the
// Python binding's saves, the bridges that print a route), through
// VELKProxyCheckValue.  Each answers why a value cannot work, or null.
#ifndef VELKPROXY_RECORD_VALUE_RULES_H
#define VELKPROXY_RECORD_VALUE_RULES_H

#include <arpa/inet.h>

#include <cstddef>
#include <cstring>
#include <string_view>

namespace velk::record {

// Where an IPv6 text's zone begins, and where its address ends: after
// "%25" when a zone follows it, as URLs write the "%", else after "%";
// npos for both without a zone.  An interface whose name or number begins
// with "25" is written after "%25".
struct ZoneSplit {
    std::size_t address_end = std::string_view::npos;
    std::size_t zone = std::string_view::npos;
};
inline ZoneSplit SplitZone(std::string_view text) noexcept {
    const std::size_t percent = text.find('%');
    if (percent == std::string_view::npos) return {};
    const bool encoded = text.substr(percent + 1).starts_with("25") && text.size() > percent + 3;
    return {percent, percent + (encoded ? 3 : 1)};
}

// Whether `text` is an IPv6 address as inet_pton reads one, with or
// without a zone (an interface's name or number, see SplitZone), which the
// route writes after "%25".
inline bool IsIPv6Text(std::string_view text) noexcept {
    if (const ZoneSplit split = SplitZone(text); split.zone != std::string_view::npos) {
        std::string_view name = text.substr(split.zone);
        if (name.empty()) return false;
        for (char c : name)
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '.' || c == '-' || c == '_'))
                return false;
        text = text.substr(0, split.address_end);
    }
    char copy[INET6_ADDRSTRLEN + 1];
    if (text.size() >= sizeof copy) return false;
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    in6_addr address{};
    return ::inet_pton(AF_INET6, copy, &address) == 1;
}

// A proxy host: a name, an IPv4 address or an IPv6 address with or without
// brackets; empty for none.  Everything else that a URL may hold around a
// host (scheme, user, port, path) is refused, since the route puts the host
// between "http://" and ":PORT" as it stands.
inline const char *HostProblem(std::string_view host) noexcept {
    if (host.empty()) return nullptr;
    for (unsigned char c : host)
        if (c <= ' ' || c == 0x7f) return "holds a blank or a control character";
    if (host.find("://") != std::string_view::npos) return "is a URL, not a host";
    if (host.find('/') != std::string_view::npos) return "holds a path";
    if (host.find('@') != std::string_view::npos) return "holds a user";
    if (host.front() == '[') {
        std::size_t close = host.find(']');
        if (close == std::string_view::npos) return "has no closing bracket";
        if (close + 1 < host.size())
            return host[close + 1] == ':' ? "holds a port" : "goes on after its bracket";
        return IsIPv6Text(host.substr(1, close - 1)) ? nullptr
                                                     : "is not an IPv6 address in brackets";
    }
    if (host.find(':') != std::string_view::npos) {
        if (IsIPv6Text(host)) return nullptr;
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

// A port from 1 to 65535 in at most five decimal digits, as a URL carries
// it; empty for the default port.
inline const char *PortProblem(std::string_view port) noexcept {
    if (port.empty()) return nullptr;
    constexpr const char *kNoPort = "is not a port number (1 to 65535)";
    if (port.size() > 5) return kNoPort;
    unsigned value = 0;
    for (char c : port) {
        if (c < '0' || c > '9') return kNoPort;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value >= 1 && value <= 65535 ? nullptr : kNoPort;
}

// A switch is written yes or no, exactly, as the saves write it.
inline const char *SwitchProblem(std::string_view value) noexcept {
    return value == "yes" || value == "no" ? nullptr : "takes yes or no";
}

// Basic authentication joins user and password with a colon, so a user
// that holds one cannot be told apart from its password.
inline const char *UserProblem(std::string_view user) noexcept {
    return user.find(':') == std::string_view::npos ? nullptr : "holds a colon";
}

// The file has one line per key and no escape for a line feed.
inline const char *LineProblem(std::string_view value) noexcept {
    return value.find('\n') == std::string_view::npos ? nullptr : "holds a line feed";
}

}  // namespace velk::record

#endif
