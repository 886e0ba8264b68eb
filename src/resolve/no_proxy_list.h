// SPDX-License-Identifier: MIT
// The configuration's no_proxy list as the bypass decision applies it: a
// host that it names, or whose address lies in one of its networks, is
// reached directly whatever bypass_enabled says.
#ifndef VELKPROXY_RESOLVE_NO_PROXY_LIST_H
#define VELKPROXY_RESOLVE_NO_PROXY_LIST_H

#include <netdb.h>

#include <cstdint>
#include <string_view>

namespace velk::resolve {

// The list's entries taken apart: one malloc block, kept by each thread for
// the list text it last matched (a configuration's list seldom changes, and
// a call would otherwise take a long list apart again).
struct CompiledList;

// The list as it applies to one host, which is taken apart once for every
// question below.
class NoProxyList {
public:
    // `text` is the key's value; `host` is a name, or an address text, an
    // IPv6 one with or without brackets; the empty host is no host.  Both
    // must outlive the list.
    NoProxyList(std::string_view text, std::string_view host) noexcept;
    ~NoProxyList();
    NoProxyList(const NoProxyList &) = delete;
    NoProxyList &operator=(const NoProxyList &) = delete;

    // Whether the host is matched without resolving it: by "*", by a
    // listed name, or as an address in a listed network.
    bool MatchesHost() const noexcept;

    // Whether the addresses that the host resolves to can still match: it
    // is a name, and the list has a network.
    bool TestsAddresses() const noexcept;

    // Whether any of the resolver's answers for the host lies in a listed
    // network (an IPv4-mapped IPv6 address also as the IPv4 address it
    // holds); false for a literal, which MatchesHost has decided.
    bool MatchesAnyAddress(const addrinfo *answers) const noexcept;

    // An address as the list tests it: the bits of an IPv4 one, or the two
    // halves of an IPv6 one, read as big-endian numbers.
    struct Address {
        bool v4 = false, v6 = false;
        std::uint32_t bits4 = 0;
        std::uint64_t bits6[2] = {};
    };

private:
    std::string_view text_, host_;
    // The host: an address literal, or a name without its trailing dot.
    bool literal_ = false;
    Address address_;
    std::string_view name_;
    // The list taken apart; null without a list, a host or with "*", and
    // when memory ran out, when the text itself is walked instead.
    CompiledList *compiled_ = nullptr;
};

}  // namespace velk::resolve

#endif
