// velkproxy apt-proxy URL: the answer that apt's Acquire::http::Proxy-Auto-Detect
// program gives for one URL, so that apt follows the bypass decision.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridges.h"
#include "cli_text.h"
#include "velkproxy.h"

namespace velkcli {
namespace {

// apt reads the first line of the answer into a buffer of 512 bytes; a
// longer line would reach it cut short.
constexpr std::size_t kAptLineMax = 511;

int Fail(const char *url, const char *what) {
    std::fprintf(stderr, "velkproxy: apt-proxy: %s: %s\n", url, what);
    return 1;
}

// "user:password" with each part percent-encoded, empty when the proxy
// wants no credential; false when the query failed.
bool Userinfo(std::string &out) {
    bool used = false;
    std::optional<std::string> credential = AskText(VELKProxyGetAuth, used);
    if (!credential) return false;
    out.clear();
    if (used) {
        // Basic authentication has no colon in the user, so the first colon
        // is the one that joins the two parts.
        std::string_view text = *credential;
        std::size_t colon = text.find(':');
        out = colon == std::string_view::npos
                  ? PercentEncode(text)
                  : PercentEncode(text.substr(0, colon)) + ':' + PercentEncode(text.substr(colon + 1));
    }
    return true;
}

}  // namespace

int RunAptProxy(const char *url) {
    std::vector<char> host(std::strlen(url) + 1);
    int type = PROXY_TYPE_HTTP;
    if (ParseUrl(url, &type, host.data(), static_cast<int>(host.size())) != 0)
        return Fail(url, "cannot take the host out of it");
    bool used = false;
    std::optional<std::string> address = ProxyAddress(type, used);
    if (!address) return Fail(url, "the proxy address query failed");
    // Without a proxy for the URL's type every connection goes direct,
    // whatever the bypass decision would say.
    if (used) {
        std::vector<char> buf(address->size() + 64, '\0');
        int rc = VELKProxyGetAddrByUrl(url, buf.data(), static_cast<int>(buf.size()));
        if (rc < 0) return Fail(url, "the bypass decision failed");
        used = rc == 1;
        if (used) *address = buf.data();
    }
    if (!used) {
        std::puts("DIRECT");
        return 0;
    }
    if (!PlainAddress(*address))
        return Fail(url, "the proxy's host or port holds a character that a URL cannot");
    std::string userinfo;
    if (!Userinfo(userinfo)) return Fail(url, "the credential query failed");
    std::string line = ProxyUrl(*address, userinfo);
    if (line.size() > kAptLineMax) return Fail(url, "the proxy URL is longer than apt reads");
    std::puts(line.c_str());
    return 0;
}

}  // namespace velkcli
