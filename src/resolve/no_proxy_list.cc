// SPDX-License-Identifier: MIT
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

// The addresses that one walk over the list tests, each also as the IPv4
// address inside it when it is an IPv4-mapped IPv6 one.
class Addresses {
public:
    // False when full: the caller walks for what it holds and starts again.
    bool Add(const Address &a) noexcept {
        static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        if (count_ + 2 > kMost) return false;
        Put(a);
        if (a.family == AF_INET6 && std::memcmp(a.bytes, kMapped, sizeof kMapped) == 0) {
            Address v4;
            v4.family = AF_INET;
            std::memcpy(v4.bytes, a.bytes + 12, 4);
            Put(v4);
        }
        return true;
    }
    bool Empty() const noexcept { return count_ == 0; }
    void Clear() noexcept { count_ = 0, v4_ = v6_ = false; }

    // Whether a listed network holds one of them.  An entry is taken apart
    // only when it may be a network of a family held: most entries of a
    // list are names, passed over at their first byte.
    bool InList(std::string_view list) const noexcept {
        return no_proxy::AnyText(list, [&](std::string_view text) {
            const char c = text.front();
            if (c >= '0' && c <= '9' && v4_) {
                unsigned char bytes[4];
                int prefix = 32;
                if (ParseV4Network(text, bytes, prefix)) return Holds(AF_INET, bytes, prefix);
            }
            if (!v6_ || (c != '[' && text.find(':') == std::string_view::npos)) return false;
            const Entry e = no_proxy::Classify(text);
            return e.kind == Kind::kNetwork && Holds(e.family, e.bytes, e.prefix);
        });
    }

private:
    static constexpr int kMost = 16;

    void Put(const Address &a) noexcept {
        at_[count_++] = a;
        (a.family == AF_INET ? v4_ : v6_) = true;
    }
    // An IPv4 address with an optional prefix, as Classify takes it.
    static bool ParseV4Network(std::string_view text, unsigned char bytes[4],
                               int &prefix) noexcept {
        const std::size_t taken = no_proxy::ParseV4Head(text, bytes);
        if (taken == 0) return false;
        if (taken == text.size()) return true;
        return text[taken] == '/' && no_proxy::ParsePrefix(text.substr(taken + 1), 32, prefix);
    }
    // Whether one of them lies in the network of `prefix` bits of `bytes`.
    bool Holds(int family, const unsigned char *bytes, int prefix) const noexcept {
        for (int i = 0; i < count_; ++i)
            if (at_[i].family == family && no_proxy::SamePrefix(bytes, at_[i].bytes, prefix))
                return true;
        return false;
    }

    Address at_[kMost];
    int count_ = 0;
    bool v4_ = false, v6_ = false;
};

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
    return no_proxy::AnyText(list, [&](std::string_view entry) {
        std::string_view listed = entry;
        if (listed.front() == '.') listed.remove_prefix(1);
        if (!listed.empty() && listed.back() == '.') listed.remove_suffix(1);
        if (listed.empty() || listed.size() > name.size()) return false;
        const std::size_t at = name.size() - listed.size();
        if (at > 0 && name[at - 1] != '.') return false;
        // Only a well-formed name entry matches: the comparison alone would
        // also take an address text or one with a port.
        return SameNoCase(name.substr(at), listed) && no_proxy::Classify(entry).kind == Kind::kName;
    });
}

}  // namespace

bool NoProxyList::MatchesHost(std::string_view name) const noexcept {
    if (text_.empty() || name.empty()) return false;
    if (no_proxy::IsAll(text_)) return true;
    Address literal;
    if (!Literal(name, literal)) return NameListed(text_, name);
    Addresses one;
    one.Add(literal);
    return one.InList(text_);
}

bool NoProxyList::TestsAddressesOf(std::string_view host) const noexcept {
    if (text_.empty() || host.empty()) return false;
    Address literal;
    if (Literal(host, literal)) return false;
    return no_proxy::AnyText(text_, [](std::string_view text) {
        const char c = text.front();
        return ((c >= '0' && c <= '9') || c == '[' || text.find(':') != std::string_view::npos) &&
               no_proxy::Classify(text).kind == Kind::kNetwork;
    });
}

bool NoProxyList::MatchesAnyAddress(std::string_view host, const addrinfo *answers) const noexcept {
    Address literal;
    // A literal's one address was tested with the host.
    if (text_.empty() || Literal(host, literal)) return false;
    Addresses batch;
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
        if (!batch.Add(a)) {
            if (batch.InList(text_)) return true;
            batch.Clear();
            batch.Add(a);
        }
    }
    return !batch.Empty() && batch.InList(text_);
}

}  // namespace velk::resolve
