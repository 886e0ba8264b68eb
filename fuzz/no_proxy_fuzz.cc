// SPDX-License-Identifier: MIT
// The no_proxy list's matcher against a slow reference that walks the list's
// text entry by entry, for a host and for one resolved address: "HOST\nLIST"
// then, optionally, "\nADDRESS".  The list is matched twice, so that the
// copy each thread keeps answers as the first one did.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "invariant.h"
#include "resolve/no_proxy_entry.h"
#include "resolve/no_proxy_list.h"

namespace {

namespace np = velk::no_proxy;

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string LowerText(std::string_view s) {
    std::string out(s);
    for (char &c : out) c = Lower(c);
    return out;
}

// One address: 4 or 16 bytes; a mapped IPv6 one also counts as its IPv4.
struct Addr {
    int family = 0;
    unsigned char bytes[16] = {};
};

bool InNetwork(const np::Entry &e, const Addr &a) {
    if (e.kind != np::Kind::kNetwork) return false;
    if (e.family == a.family) return np::SamePrefix(e.bytes, a.bytes, e.prefix);
    static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (e.family == AF_INET && a.family == AF_INET6 && std::memcmp(a.bytes, kMapped, 12) == 0)
        return np::SamePrefix(e.bytes, a.bytes + 12, e.prefix);
    return false;
}

template <class Test>
bool AnyEntry(std::string_view list, Test test) {
    std::size_t at = 0;
    while (at <= list.size()) {
        std::size_t comma = list.find(',', at);
        if (comma == std::string_view::npos) comma = list.size();
        std::string_view entry = np::Trimmed(list.substr(at, comma - at));
        if (!entry.empty() && test(np::Classify(entry))) return true;
        at = comma + 1;
    }
    return false;
}

bool Literal(std::string_view host, Addr &a) {
    if (np::ParseV4(host, a.bytes)) {
        a.family = AF_INET;
        return true;
    }
    std::string_view inner = host;
    if (inner.size() > 2 && inner.front() == '[' && inner.back() == ']')
        inner = inner.substr(1, inner.size() - 2);
    if (inner.find(':') != std::string_view::npos && np::ParseV6(inner, a.bytes)) {
        a.family = AF_INET6;
        return true;
    }
    return false;
}

// The host is matched by the list: "*" alone, a name entry equal to the
// name or to one of its parents (any case, one trailing dot dropped), or a
// network holding the literal address.
bool ReferenceHost(std::string_view list, std::string_view host) {
    if (list.empty() || host.empty()) return false;
    if (np::IsAll(list)) return true;
    Addr a;
    if (Literal(host, a))
        return AnyEntry(list, [&](const np::Entry &e) { return InNetwork(e, a); });
    std::string name = LowerText(host);
    if (!name.empty() && name.back() == '.') name.pop_back();
    if (name.empty()) return false;
    return AnyEntry(list, [&](const np::Entry &e) {
        if (e.kind != np::Kind::kName) return false;
        const std::string listed = LowerText(e.name);
        if (listed.size() > name.size()) return false;
        const std::size_t at = name.size() - listed.size();
        return name.compare(at, std::string::npos, listed) == 0 && (at == 0 || name[at - 1] == '.');
    });
}

bool Check(std::string_view list, std::string_view host, const addrinfo *answer,
           const Addr *address) {
    velk::resolve::NoProxyList listed(list, host);
    const bool matches = listed.MatchesHost();
    FUZZ_REQUIRE(matches == ReferenceHost(list, host));
    Addr lit;
    const bool literal = Literal(host, lit);
    const bool has_network =
        AnyEntry(list, [](const np::Entry &e) { return e.kind == np::Kind::kNetwork; });
    if (!host.empty() && !list.empty())
        FUZZ_REQUIRE(listed.TestsAddresses() == (!literal && has_network));
    if (answer != nullptr) {
        const bool reference = !list.empty() && !literal && AnyEntry(list, [&](const np::Entry &e) {
            return InNetwork(e, *address);
        });
        FUZZ_REQUIRE(listed.MatchesAnyAddress(answer) == reference);
    }
    return matches;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char *>(data), size);
    const std::size_t first = text.find('\n');
    if (first == std::string_view::npos) return 0;
    const std::string host(text.substr(0, first));
    std::string_view rest = text.substr(first + 1);
    const std::size_t second = rest.find('\n');
    const std::string list(rest.substr(0, second));
    const std::string address_text =
        second == std::string_view::npos ? std::string() : std::string(rest.substr(second + 1));

    Addr address;
    sockaddr_in sin{};
    sockaddr_in6 sin6{};
    addrinfo ai{};
    const addrinfo *answer = nullptr;
    if (inet_pton(AF_INET, address_text.c_str(), &sin.sin_addr) == 1) {
        sin.sin_family = AF_INET;
        address.family = AF_INET;
        std::memcpy(address.bytes, &sin.sin_addr, 4);
        ai.ai_family = AF_INET;
        ai.ai_addr = reinterpret_cast<sockaddr *>(&sin);
        ai.ai_addrlen = sizeof sin;
        answer = &ai;
    } else if (inet_pton(AF_INET6, address_text.c_str(), &sin6.sin6_addr) == 1) {
        sin6.sin6_family = AF_INET6;
        address.family = AF_INET6;
        std::memcpy(address.bytes, &sin6.sin6_addr, 16);
        ai.ai_family = AF_INET6;
        ai.ai_addr = reinterpret_cast<sockaddr *>(&sin6);
        ai.ai_addrlen = sizeof sin6;
        answer = &ai;
    }
    // The second time the thread's kept list answers.
    const bool once = Check(list, host, answer, &address);
    FUZZ_REQUIRE(Check(list, host, answer, &address) == once);
    return 0;
}
