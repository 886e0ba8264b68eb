// SPDX-License-Identifier: MIT
// The URL's answers: the whole route as one text that clients take
// ("direct://" or the proxy's URL with its credential) and the proxy's
// address alone, each from one reading.
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "base/call_status.h"
#include "base/owners.h"
#include "base/text_out.h"
#include "record/value_rules.h"
#include "resolve/bypass.h"
#include "resolve/parse_url.h"
#include "resolve/policy.h"
#include "resolve/proxy_query.h"
#include "resolve/resolver.h"
#include "resolve/route_text.h"
#include "velkproxy.h"

namespace velk::resolve {
namespace {

constexpr std::string_view kDirect = "direct://";

// A URL query's answer from one reading: `url` taken apart, the policy
// loaded (or a handle's brought up to date), then `answer` with the URL's
// proxy type and host and the handle's interfaces; -1 with the reason
// noted for a bad argument or a failed load.
using UrlAnswer = int (*)(const Policy &policy, int type, const char *host,
                          net::RunningSubnets *kept, char *buf, int size) noexcept;

int AnswerUrl(const char *url, char *buf, int size, UrlAnswer answer,
              VELK_PROXY_RESOLVER *resolver = nullptr) noexcept {
    if (url == nullptr || buf == nullptr || size <= 0) return FailWith(PROXY_ERR_PARAM);
    std::size_t length = std::strlen(url);
    // The host buffer's size must be representable as ParseUrl's int.
    if (length >= static_cast<std::size_t>(INT_MAX)) return FailWith(PROXY_ERR_PARAM);
    MallocPtr<char> host(static_cast<char *>(std::malloc(length + 1)));
    // ParseUrl without its copy of the URL, which it only reads.
    if (!host) return FailWith(PROXY_ERR_NO_STORAGE);
    int type = PROXY_TYPE_HTTP;
    // The host buffer holds the whole URL: this never fails.
    if (ParseUrlText({url, length}, &type, host.get(), static_cast<int>(length + 1)) != Result::kOk)
        return FailWith(PROXY_ERR_PARAM);
    // One reading answers the bypass decision, the proxy and its credential.
    if (resolver != nullptr) {
        const Policy *kept = resolver->Load();
        if (kept == nullptr) return -1;
        return answer(*kept, type, host.get(), &resolver->Interfaces(), buf, size);
    }
    Policy policy;
    if (LoadForQuery(policy) != 0) return -1;
    return answer(policy, type, host.get(), nullptr, buf, size);
}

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
int ProxyRoute(const Policy &policy, int type, const char *host, net::RunningSubnets *kept,
               bool decide, char *buf, int size) noexcept {
    Route route;
    const int found = ProxyServer(policy, type, route.host, route.port);
    if (found < 0) return -1;
    // No proxy serves the URL: direct, and the host is not even resolved.
    if (found == 0) return WriteDirect(buf, size);
    if (decide) {
        const int need = NeedProxy(policy, host, kept);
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

int RouteAnswer(const Policy &policy, int type, const char *host, net::RunningSubnets *kept,
                char *buf, int size) noexcept {
    return ProxyRoute(policy, type, host, kept, true, buf, size);
}

// "http://" or "https://" alone asks for no decision: the proxy of its
// type, for programs that hand one proxy per scheme to others.
int TypeRouteAnswer(const Policy &policy, int type, const char *, net::RunningSubnets *, char *buf,
                    int size) noexcept {
    return ProxyRoute(policy, type, nullptr, nullptr, false, buf, size);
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

extern "C" VELKPROXY_API int VELKProxyResolverGetProxyUrl(VELK_PROXY_RESOLVER *resolver,
                                                          const char *url, char *buf,
                                                          int size) noexcept {
    const CallScope call;
    // The handle is the first argument: tested before the others.
    if (resolver == nullptr) return FailWith(PROXY_ERR_PARAM);
    if (url != nullptr && resolve::SchemeAlone(url))
        return resolve::AnswerUrl(url, buf, size, resolve::TypeRouteAnswer, resolver);
    return resolve::AnswerUrl(url, buf, size, resolve::RouteAnswer, resolver);
}

extern "C" VELKPROXY_API int VELKProxyGetAddrByUrl(const char *url, char *buf, int size) noexcept {
    const CallScope call;
    return resolve::AnswerUrl(url, buf, size,
                              [](const resolve::Policy &policy, int type, const char *host,
                                 net::RunningSubnets *, char *out, int room) noexcept {
                                  int need = resolve::NeedProxy(policy, host);
                                  if (need <= 0) return need;
                                  return resolve::AddressAnswer(policy, type, out, room);
                              });
}
