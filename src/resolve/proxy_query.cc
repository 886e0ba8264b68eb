// SPDX-License-Identifier: MIT
// The address and credential queries: ready-made "a:b" texts for clients.
#include <cstddef>
#include <cstring>
#include <string_view>

#include "resolve/proxy_query.h"

#include "base/call_status.h"
#include "base/result.h"
#include "record/keys.h"
#include "resolve/policy.h"
#include "velkproxy.h"

namespace velk::resolve {
namespace {

// Writes "first:second" whole when it fits into `size` bytes; a text is
// never shortened, so one that does not fit leaves `buf` untouched.
int WriteJoined(char *buf, int size, std::string_view first, std::string_view second) noexcept {
    const std::size_t need = first.size() + second.size() + 2;
    if (static_cast<std::size_t>(size) < need) {
        NoteTooSmall(need);
        return -1;
    }
    if (!first.empty()) std::memcpy(buf, first.data(), first.size());
    buf[first.size()] = ':';
    if (!second.empty()) std::memcpy(buf + first.size() + 1, second.data(), second.size());
    buf[first.size() + 1 + second.size()] = '\0';
    return 1;
}

}  // namespace

int ProxyServer(const Policy &policy, int type, std::string_view &host,
                std::string_view &port) noexcept {
    if (!policy.On(PROXY_SETTING_ENABLED)) return 0;
    // Without a proxy of its own for HTTPS, every type goes through the HTTP
    // proxy, an unknown one included.
    int server = PROXY_TYPE_HTTP;
    if (policy.On(PROXY_SETTING_ADV_ENABLED)) {
        if (!record::IsInfoType(type)) return FailWith(PROXY_ERR_PARAM);
        server = type;
    }
    const auto texts = policy.Server(server);
    host = texts[PROXY_INFO_HOST];
    port = texts[PROXY_INFO_PORT];
    if (host.empty()) return 0;
    // A missing port key got the default at loading; a present empty one
    // gets it here.
    if (port.empty()) port = record::kInfoKeys[server][PROXY_INFO_PORT].missing;
    return 1;
}

int AddressAnswer(const Policy &policy, int type, char *buf, int size) noexcept {
    std::string_view host, port;
    const int found = ProxyServer(policy, type, host, port);
    if (found == 0) buf[0] = '\0';
    return found <= 0 ? found : WriteJoined(buf, size, host, port);
}

}  // namespace velk::resolve

using namespace velk;

extern "C" VELKPROXY_API int VELKProxyGetAddr(int type, char *buf, int size) noexcept {
    const CallScope call;
    resolve::Policy policy;
    if (resolve::LoadForQuery(policy) != 0) return -1;
    // Tested after the load: a call with a bad size still reads the
    // configuration, as every call does.
    if (size <= 0 || buf == nullptr) return FailWith(PROXY_ERR_PARAM);
    return resolve::AddressAnswer(policy, type, buf, size);
}

extern "C" VELKPROXY_API int VELKProxyGetAuth(char *buf, int size) noexcept {
    const CallScope call;
    resolve::Policy policy;
    if (resolve::LoadForQuery(policy) != 0) return -1;
    if (size <= 0 || buf == nullptr) return FailWith(PROXY_ERR_PARAM);
    if (!policy.On(PROXY_SETTING_ENABLED) || !policy.On(PROXY_SETTING_AUTH_ENABLED)) {
        buf[0] = '\0';
        return 0;
    }
    return resolve::WriteJoined(buf, size, policy.Text(PROXY_SETTING_USER),
                                policy.Text(PROXY_SETTING_PWD));
}
