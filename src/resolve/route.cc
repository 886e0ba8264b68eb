// SPDX-License-Identifier: MIT
// The whole route for a URL as one text that clients take: "direct://" or
// the proxy's URL with its credential, all from one reading.
#include <cstddef>
#include <cstring>
#include <string_view>

#include "base/call_status.h"
#include "record/value_rules.h"
#include "resolve/bypass.h"
#include "resolve/policy.h"
#include "resolve/proxy_query.h"
#include "velkproxy.h"

namespace velk::resolve {
namespace {

constexpr std::string_view kDirect = "direct://";

// Writes into `out`, or only counts while `out` is null, so that the same
// steps measure the text and then write it.
class UrlText {
public:
    explicit UrlText(char *out) noexcept : out_(out) {}

    void Put(std::string_view text) noexcept {
        if (out_ != nullptr && !text.empty()) std::memcpy(out_ + size_, text.data(), text.size());
        size_ += text.size();
    }
    // Everything but the unreserved characters as %XX, so that a colon or an
    // at sign of a user or a password is not taken as a delimiter.
    void PutEncoded(std::string_view text) noexcept {
        static constexpr char kHex[] = "0123456789ABCDEF";
        for (char c : text) {
            const auto byte = static_cast<unsigned char>(c);
            if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                (byte >= '0' && byte <= '9') || c == '-' || c == '.' || c == '_' || c == '~') {
                Put({&c, 1});
            } else {
                const char escaped[3] = {'%', kHex[byte >> 4], kHex[byte & 0xf]};
                Put({escaped, 3});
            }
        }
    }
    // An IPv6 address in brackets, its zone's "%" written as "%25"; one
    // configured in brackets already gets no second pair.
    void PutHost(std::string_view host) noexcept {
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
            host = host.substr(1, host.size() - 2);
        if (host.find(':') == std::string_view::npos) return Put(host);
        Put("[");
        const std::size_t zone = host.find('%');
        Put(host.substr(0, zone));
        if (zone != std::string_view::npos) {
            Put("%25");
            Put(host.substr(zone + 1));
        }
        Put("]");
    }
    std::size_t Size() const noexcept { return size_; }

private:
    char *out_;
    std::size_t size_ = 0;
};

struct Route {
    std::string_view host, port, user, password;
    bool credential = false;
};

void WriteRoute(UrlText &out, const Route &route) noexcept {
    out.Put("http://");
    if (route.credential) {
        out.PutEncoded(route.user);
        out.Put(":");
        out.PutEncoded(route.password);
        out.Put("@");
    }
    out.PutHost(route.host);
    out.Put(":");
    out.Put(route.port);
}

// Writes `text` and its NUL whole into `buf` of `size` bytes, or notes the
// size that would fit.
int WriteWhole(char *buf, int size, std::string_view text, int answer) noexcept {
    if (static_cast<std::size_t>(size) < text.size() + 1) {
        NoteTooSmall(text.size() + 1);
        return -1;
    }
    std::memcpy(buf, text.data(), text.size());
    buf[text.size()] = '\0';
    return answer;
}

// The route by the proxy of `type`, once the decision (if any) needs it.
int ProxyRoute(const Policy &policy, int type, const char *host, bool decide, char *buf,
               int size) noexcept {
    Route route;
    const int found = ProxyServer(policy, type, route.host, route.port);
    if (found < 0) return -1;
    // No proxy serves the URL: direct, and the host is not even resolved.
    if (found == 0) return WriteWhole(buf, size, kDirect, 0);
    if (decide) {
        const int need = NeedProxy(policy, host);
        if (need < 0) return -1;
        if (need == 0) return WriteWhole(buf, size, kDirect, 0);
    }
    // A port that no client could connect to is a broken configuration,
    // not a route.
    if (route.port.empty() || record::PortProblem(route.port) != nullptr)
        return FailWith(PROXY_ERR_PARAM);
    route.credential = policy.On(PROXY_SETTING_AUTH_ENABLED);
    route.user = policy.Text(PROXY_SETTING_USER);
    route.password = policy.Text(PROXY_SETTING_PWD);
    UrlText measure(nullptr);
    WriteRoute(measure, route);
    if (static_cast<std::size_t>(size) < measure.Size() + 1) {
        NoteTooSmall(measure.Size() + 1);
        return -1;
    }
    UrlText out(buf);
    WriteRoute(out, route);
    buf[out.Size()] = '\0';
    return 1;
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
    BeginCall();
    if (url != nullptr && resolve::SchemeAlone(url))
        return resolve::AnswerUrl(url, buf, size, resolve::TypeRouteAnswer);
    return resolve::AnswerUrl(url, buf, size, resolve::RouteAnswer);
}
