// SPDX-License-Identifier: MIT
// Writing the proxy's URL.
#include "resolve/route_text.h"

#include <cstddef>
#include <string_view>

#include "base/text_out.h"
#include "record/value_rules.h"

namespace velk::resolve {
namespace {

// Everything but the unreserved characters as %XX, so that a colon or an
// at sign of a user or a password is not taken as a delimiter.
void PutEncoded(TextOut &out, std::string_view text) noexcept {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
            (byte >= '0' && byte <= '9') || c == '-' || c == '.' || c == '_' || c == '~') {
            out.Put({&c, 1});
        } else {
            const char escaped[3] = {'%', kHex[byte >> 4], kHex[byte & 0xf]};
            out.Put({escaped, 3});
        }
    }
}

// An IPv6 address in brackets, its zone's "%" written as "%25"; one
// configured in brackets already gets no second pair.
void PutHost(TextOut &out, std::string_view host) noexcept {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    if (host.find(':') == std::string_view::npos) return out.Put(host);
    out.Put("[");
    const record::ZoneSplit split = record::SplitZone(host);
    out.Put(host.substr(0, split.address_end));
    if (split.zone != std::string_view::npos) {
        out.Put("%25");
        out.Put(host.substr(split.zone));
    }
    out.Put("]");
}

}  // namespace

void WriteRoute(TextOut &out, const Route &route) noexcept {
    out.Put("http://");
    if (route.credential) {
        PutEncoded(out, route.user);
        out.Put(":");
        PutEncoded(out, route.password);
        out.Put("@");
    }
    PutHost(out, route.host);
    out.Put(":");
    out.Put(route.port);
}

}  // namespace velk::resolve
