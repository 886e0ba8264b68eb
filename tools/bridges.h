// The verbs that carry the proxy decision to programs that do not link the
// library: a proxy auto-config file for browsers and PAC engines, and the
// proxy detection program that apt runs for each URL it fetches.
#ifndef VELKPROXY_TOOLS_BRIDGES_H
#define VELKPROXY_TOOLS_BRIDGES_H

#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velkproxy.h"

namespace velkcli {

// velkproxy pac: prints the auto-config file; answers an exit status.
int RunPac();

// velkproxy apt-proxy URL: prints DIRECT or the proxy URL for `url` as apt
// reads it; answers an exit status.
int RunAptProxy(const char *url);

// The text of a query that writes into a buffer (1 written, 0 nothing to
// use, -1 failed), with `used` telling the two answers apart, or nothing
// when it failed.  The buffer grows until the text fits, since the queries
// fail rather than shorten a text.
template <class Query>
std::optional<std::string> AskText(Query query, bool &used) {
    for (int size = 256; size <= (1 << 20); size *= 4) {
        std::vector<char> buf(static_cast<std::size_t>(size), '\0');
        int rc = query(buf.data(), size);
        if (rc >= 0) {
            used = rc == 1;
            return std::string(buf.data());
        }
    }
    return std::nullopt;
}

// The "host:port" of the proxy for `type`, as AskText.
inline std::optional<std::string> ProxyAddress(int type, bool &used) {
    return AskText([type](char *buf, int size) { return VELKProxyGetAddr(type, buf, size); }, used);
}

// True when a "host:port" text holds only what a host name, an address
// (IPv6 with a zone) and a port are made of, so that it can stand in a
// URL or a PAC result without changing what they mean.
inline bool PlainAddress(std::string_view text) {
    for (unsigned char c : text) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     (c != '\0' && std::strchr(".:-_[]%", c) != nullptr);
        if (!plain) return false;
    }
    return !text.empty();
}

}  // namespace velkcli

#endif
