// SPDX-License-Identifier: MIT
// Text forms that the command prints: proxy URLs, shell words and CIDR
// entries.  Pure functions, so that they can be tested without the library.
#ifndef VELKPROXY_TOOLS_TEXT_FORMS_H
#define VELKPROXY_TOOLS_TEXT_FORMS_H

#include <arpa/inet.h>

#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velkcli {

// One word for a POSIX shell that reads back as `text`, whatever it holds:
// inside single quotes only the quote itself needs care.
inline std::string ShellQuote(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += '\'';
    return out;
}

// A value as systemd's EnvironmentFile= and environment.d read it back:
// inside double quotes a backslash escapes exactly these four characters
// and stands for itself before any other.
inline std::string SystemdQuote(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\' || c == '`' || c == '$') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

// True when `name` can stand as a no_proxy entry that every client reads
// as that one name: the letters, digits and punctuation of host names.
inline bool PlainHostName(std::string_view name) {
    if (name.empty() || name.size() > 253) return false;
    for (unsigned char c : name) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     c == '.' || c == '-' || c == '_';
        if (!plain) return false;
    }
    return true;
}

// Percent-encodes everything but the unreserved characters, which is safe
// in the user and password parts of a URL for every reader of one.
inline std::string PercentEncode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xf];
        }
    }
    return out;
}

// The userinfo of a proxy URL for the "user:password" text of the
// credential query, both parts percent-encoded.  Basic authentication has
// no colon in the user, so the first colon is the one that joins the two.
inline std::string Userinfo(std::string_view credential) {
    std::size_t colon = credential.find(':');
    if (colon == std::string_view::npos) return PercentEncode(credential);
    return PercentEncode(credential.substr(0, colon)) + ':' +
           PercentEncode(credential.substr(colon + 1));
}

// "http://HOST:PORT" (with "USERINFO@" when given) from the "host:port"
// text of the address query.  The port is what follows the last colon; a
// host that still holds a colon is an IPv6 literal and gets brackets.
inline std::string ProxyUrl(std::string_view host_port, std::string_view userinfo = {}) {
    std::string_view host = host_port;
    std::string_view port;
    if (auto colon = host_port.rfind(':'); colon != std::string_view::npos) {
        host = host_port.substr(0, colon);
        port = host_port.substr(colon + 1);
    }
    std::string out = "http://";
    if (!userinfo.empty()) {
        out += userinfo;
        out += '@';
    }
    bool bracket = host.find(':') != std::string_view::npos && !host.starts_with('[');
    if (bracket) out += '[';
    out += host;
    if (bracket) out += ']';
    out += ':';
    out += port;
    return out;
}

// The prefix length of an IPv4 netmask in network byte order, or nothing for
// a mask whose set bits do not all stand before its clear ones.
inline std::optional<int> PrefixLength(std::uint32_t mask_network_order) {
    std::uint32_t mask = ntohl(mask_network_order);
    std::uint32_t hosts = ~mask;
    if ((hosts & (hosts + 1)) != 0) return std::nullopt;
    return std::popcount(mask);
}

// "NETWORK/LENGTH" of an interface's address under its netmask, or nothing
// when the mask has no prefix length.
inline std::optional<std::string> SubnetCidr(in_addr addr, in_addr mask) {
    std::optional<int> length = PrefixLength(mask.s_addr);
    if (!length) return std::nullopt;
    in_addr net{};
    net.s_addr = addr.s_addr & mask.s_addr;
    char text[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &net, text, sizeof text) == nullptr) return std::nullopt;
    return std::string(text) + "/" + std::to_string(*length);
}

}  // namespace velkcli

#endif
