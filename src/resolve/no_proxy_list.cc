#include "resolve/no_proxy_list.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "resolve/no_proxy_entry.h"

namespace velk::resolve {
namespace {

using no_proxy::Entry;
using no_proxy::Kind;

constexpr char Lower(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameNoCase(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

// One address to test: 4 or 16 bytes of its family.
struct Address {
    int family = 0;
    unsigned char bytes[16] = {};
};

// Whether an entry could be an address at all, so that the names, most
// of a list, are passed over without being taken apart.
bool MayBeNetwork(std::string_view entry) noexcept {
    const char c = entry.front();
    return (c >= '0' && c <= '9') || c == '[' || entry.find(':') != std::string_view::npos;
}

// Whether a network entry holds `a`.
bool Holds(const Entry &e, const Address &a) noexcept {
    return e.family == a.family && no_proxy::SamePrefix(e.bytes, a.bytes, e.prefix);
}

// Calls `each(entry)` for every network of the list; stops at the first
// true answer and gives it.
template <typename Each>
bool AnyNetwork(std::string_view list, Each each) noexcept {
    bool found = false;
    no_proxy::ForEachText(list, [&](std::string_view text) {
        if (found || !MayBeNetwork(text)) return;
        const Entry e = no_proxy::Classify(text);
        if (e.kind == Kind::kNetwork) found = each(e);
    });
    return found;
}

// The address that an answer or a literal holds, and for an IPv4-mapped
// IPv6 one also the IPv4 address inside it.
int Forms(const Address &a, Address out[2]) noexcept {
    out[0] = a;
    if (a.family != AF_INET6) return 1;
    static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(a.bytes, kMapped, sizeof kMapped) != 0) return 1;
    out[1].family = AF_INET;
    std::memcpy(out[1].bytes, a.bytes + 12, 4);
    return 2;
}

bool InAnyNetwork(std::string_view list, const Address &a) noexcept {
    Address forms[2];
    const int n = Forms(a, forms);
    return AnyNetwork(list, [&](const Entry &e) {
        for (int i = 0; i < n; ++i)
            if (Holds(e, forms[i])) return true;
        return false;
    });
}

// The host as an address literal, brackets taken off an IPv6 one.
bool Literal(std::string_view host, Address &out) noexcept {
    if (no_proxy::ParseV4(host, out.bytes)) {
        out.family = AF_INET;
        return true;
    }
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    if (host.find(':') != std::string_view::npos && no_proxy::ParseV6(host, out.bytes)) {
        out.family = AF_INET6;
        return true;
    }
    return false;
}

// Whether a listed name is `name` or a name above it.
bool NameListed(std::string_view list, std::string_view name) noexcept {
    if (!name.empty() && name.back() == '.') name.remove_suffix(1);
    if (name.empty()) return false;
    bool found = false;
    no_proxy::ForEachText(list, [&](std::string_view entry) {
        if (found) return;
        std::string_view listed = entry;
        if (listed.front() == '.') listed.remove_prefix(1);
        if (!listed.empty() && listed.back() == '.') listed.remove_suffix(1);
        if (listed.empty() || listed.size() > name.size()) return;
        const std::size_t at = name.size() - listed.size();
        if (at > 0 && name[at - 1] != '.') return;
        // Only a well-formed name entry matches: the comparison alone would
        // also take an address text or one with a port.
        found =
            SameNoCase(name.substr(at), listed) && no_proxy::Classify(entry).kind == Kind::kName;
    });
    return found;
}

}  // namespace

bool NoProxyList::MatchesHost(const char *host) const noexcept {
    if (text_.empty() || host == nullptr || host[0] == '\0') return false;
    if (no_proxy::IsAll(text_)) return true;
    const std::string_view name(host);
    Address literal;
    if (Literal(name, literal)) return InAnyNetwork(text_, literal);
    return NameListed(text_, name);
}

bool NoProxyList::TestsAddressesOf(const char *host) const noexcept {
    if (text_.empty() || host == nullptr || host[0] == '\0') return false;
    Address literal;
    if (Literal(host, literal)) return false;
    return AnyNetwork(text_, [](const Entry &) { return true; });
}

bool NoProxyList::MatchesAnyAddress(const addrinfo *answers) const noexcept {
    if (text_.empty()) return false;
    for (const addrinfo *ai = answers; ai != nullptr; ai = ai->ai_next) {
        Address a;
        if (ai->ai_family == AF_INET) {
            a.family = AF_INET;
            std::memcpy(a.bytes, &reinterpret_cast<const sockaddr_in *>(ai->ai_addr)->sin_addr, 4);
        } else if (ai->ai_family == AF_INET6) {
            a.family = AF_INET6;
            std::memcpy(a.bytes, &reinterpret_cast<const sockaddr_in6 *>(ai->ai_addr)->sin6_addr,
                        16);
        } else {
            continue;
        }
        if (InAnyNetwork(text_, a)) return true;
    }
    return false;
}

}  // namespace velk::resolve
