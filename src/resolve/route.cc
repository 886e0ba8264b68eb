// SPDX-License-Identifier: MIT
// The whole route for a URL as one text that clients take: "direct://" or
// the proxy's URL with its credential, all from one reading.
#include <cstddef>
#include <cstring>
#include <string_view>

#include "base/call_status.h"
#include "base/text_out.h"
#include "record/value_rules.h"
#include "resolve/bypass.h"
#include "resolve/policy.h"
#include "resolve/proxy_query.h"
#include "resolve/route_text.h"
#include "velkproxy.h"

namespace velk::resolve {
namespace {

constexpr std::string_view kDirect = "direct://";

// Whether the route carries a value that the value rules refuse: the
// host, the port and, with authentication on, the user.
bool RouteValueRefused(const Route &route) noexcept {
    if (route.port.empty() || record::PortProblem(route.port) != nullptr ||
        record::HostProblem(route.host) != nullptr)
        return true;
    // A value read from the file holds no line feed; the password has no
    // other rule.
    return route.credential && record::UserProblem(route.user) != nullptr;
}

// "direct://" whole into `buf`.
int WriteDirect(char *buf, int size) noexcept {
    return WriteWhole(
        buf, size, [](TextOut &out) { out.Put(kDirect); }, 0);
}

// The route by the proxy of `type`, once the decision (if any) needs it.
int ProxyRoute(const Policy &policy, int type, const char *host, bool decide, char *buf,
               int size) noexcept {
    Route route;
    const int found = ProxyServer(policy, type, route.host, route.port);
    if (found < 0) return -1;
    // No proxy serves the URL: direct, and the host is not even resolved.
    if (found == 0) return WriteDirect(buf, size);
    if (decide) {
        const int need = NeedProxy(policy, host);
        if (need < 0) return -1;
        if (need == 0) return WriteDirect(buf, size);
    }
    route.credential = policy.On(PROXY_SETTING_AUTH_ENABLED);
    route.user = policy.Text(PROXY_SETTING_USER);
    route.password = policy.Text(PROXY_SETTING_PWD);
    // A value that set would refuse makes a broken configuration, not a
    // route: a client would take a user or a path out of the host, or
    // connect to no port.
    if (RouteValueRefused(route)) return FailWith(PROXY_ERR_PARAM);
    return WriteWhole(
        buf, size, [&](TextOut &out) { WriteRoute(out, route); }, 1);
}

int RouteAnswer(const Policy &policy, int type, const char *host, char *buf, int size) noexcept {
    return ProxyRoute(policy, type, host, true, buf, size);
}

// "http://" or "https://" alone asks for no decision: the proxy of its
// type, for programs that hand one proxy per scheme to others.
int TypeRouteAnswer(const Policy &policy, int type, const char *, char *buf, int size) noexcept {
    return ProxyRoute(policy, type, nullptr, false, buf, size);
}

bool SchemeAlone(const char *url) noexcept {
    return std::strcmp(url, "http://") == 0 || std::strcmp(url, "https://") == 0;
}

}  // namespace
}  // namespace velk::resolve

using namespace velk;

extern "C" VELKPROXY_API int VELKProxyGetProxyUrl(const char *url, char *buf, int size) noexcept {
    const CallScope call;
    if (url != nullptr && resolve::SchemeAlone(url))
        return resolve::AnswerUrl(url, buf, size, resolve::TypeRouteAnswer);
    return resolve::AnswerUrl(url, buf, size, resolve::RouteAnswer);
}
