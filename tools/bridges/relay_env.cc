// SPDX-License-Identifier: MIT
// The relay's variables: fixed texts, so that no program needs the
// configuration, the interfaces or the credential to reach the relay.
#include "bridges/relay_env.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <string_view>

#include "cli/output.h"

namespace velkcli {

std::optional<std::string> RelayAddress(const char *verb, const std::string &value) {
    const std::string text = value.empty() ? std::string(kRelayDefaultAddress) : value;
    const std::size_t colon = text.rfind(':');
    std::string host = colon == std::string::npos ? text : text.substr(0, colon);
    const std::string port = colon == std::string::npos ? "" : text.substr(colon + 1);
    bool loopback = false;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        in6_addr v6{};
        loopback = ::inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &v6) == 1 &&
                   IN6_IS_ADDR_LOOPBACK(&v6);
    } else {
        in_addr v4{};
        loopback = ::inet_pton(AF_INET, host.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
    }
    bool port_ok = !port.empty() && port.size() <= 5 &&
                   port.find_first_not_of("0123456789") == std::string::npos &&
                   std::atoi(port.c_str()) >= 1 && std::atoi(port.c_str()) <= 65535;
    if (!loopback || !port_ok) {
        Say("%s: --relay takes a loopback address and a port, such as 127.0.0.1:3129 or "
            "[::1]:3129, not '%s'",
            verb, text.c_str());
        return std::nullopt;
    }
    return text;
}

Exports RelayExports(const std::string &address) {
    const std::string url = "http://" + address;
    return {url, url, "localhost,127.0.0.1"};
}

}  // namespace velkcli
