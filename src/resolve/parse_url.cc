// SPDX-License-Identifier: MIT
// URL host extraction: the proxy type and the host that a URL names.
#include <cstddef>
#include <cstring>
#include <string_view>

#include "resolve/parse_url.h"

#include "base/call_status.h"
#include "base/owners.h"
#include "base/result.h"
#include "base/text.h"
#include "velkproxy.h"

namespace velk::resolve {
namespace {

struct Scheme {
    std::string_view prefix;
    int type;
};

// Tried in this order; the first match wins.
constexpr Scheme kSchemes[] = {
    {"https://", PROXY_TYPE_HTTPS},
    {"http://", PROXY_TYPE_HTTP},
    {"ftp://", PROXY_TYPE_HTTP},
};

char AsciiLower(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Case of ASCII letters ignored; independent of the locale.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) noexcept {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (AsciiLower(text[i]) != prefix[i]) return false;
    }
    return true;
}

// The host inside an authority that begins `rest`, taken apart as URL
// parsers do, so that the host decided for is the one a client connects to.
// A delimiter in the first place leaves the host empty, as it would for them.
std::string_view HostOf(std::string_view rest) noexcept {
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (!authority.empty() && authority.front() == '[') {
        std::size_t close = authority.find(']');
        // An unclosed bracket holds no address that could be taken out.
        if (close == std::string_view::npos) return {};
        return authority.substr(1, close - 1);
    }
    return authority.substr(0, authority.find(':'));
}

}  // namespace

Result ParseUrlText(std::string_view rest, int *type, char *host, int size) noexcept {
    while (!rest.empty() && IsSkippedBlank(rest.front())) rest.remove_prefix(1);

    *type = PROXY_TYPE_HTTP;
    for (const auto &scheme : kSchemes) {
        if (StartsWithNoCase(rest, scheme.prefix)) {
            *type = scheme.type;
            rest.remove_prefix(scheme.prefix.size());
            break;
        }
    }

    std::string_view found = HostOf(rest);
    // The host and its NUL must fit whole; a size of 0 or less never does.
    if (size < 1 || found.size() > static_cast<std::size_t>(size) - 1) {
        NoteTooSmall(found.size() + 1);
        return Result::kFailed;
    }
    if (!found.empty()) std::memcpy(host, found.data(), found.size());
    host[found.size()] = '\0';
    return Result::kOk;
}

}  // namespace velk::resolve

extern "C" VELKPROXY_API int ParseUrl(const char *url, int *type, char *host, int size) noexcept {
    const velk::CallScope call;
    if (url == nullptr || host == nullptr) return velk::FailWith(PROXY_ERR_PARAM);
    // Taken apart in a copy: the caller's text stays as it was.
    velk::MallocPtr<char> copy(velk::DupText(url));
    if (!copy) return velk::FailWith(PROXY_ERR_NO_STORAGE);
    return velk::ZeroOrMinusOne(velk::resolve::ParseUrlText(copy.get(), type, host, size));
}
