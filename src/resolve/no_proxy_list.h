// SPDX-License-Identifier: MIT
// The configuration's no_proxy list as the bypass decision applies it: a
// host that it names, or whose address lies in one of its networks, is
// reached directly whatever bypass_enabled says.
#ifndef VELKPROXY_RESOLVE_NO_PROXY_LIST_H
#define VELKPROXY_RESOLVE_NO_PROXY_LIST_H

#include <netdb.h>

#include <string_view>

namespace velk::resolve {

class NoProxyList {
public:
    // `text` is the key's value; it must outlive the list.
    explicit NoProxyList(std::string_view text) noexcept : text_(text) {}

    // Whether `host` (a name, or an address text, an IPv6 one with or
    // without brackets) is matched without resolving it: by "*", by a
    // listed name, or as an address in a listed network.  The empty text is
    // no host.
    bool MatchesHost(std::string_view host) const noexcept;

    // Whether the addresses that `host` resolves to can still match: it is
    // a name, and the list has a network.
    bool TestsAddressesOf(std::string_view host) const noexcept;

    // Whether any of the resolver's answers for `host` lies in a listed
    // network (an IPv4-mapped IPv6 address also as the IPv4 address it
    // holds); false for a literal, which MatchesHost has decided.
    bool MatchesAnyAddress(std::string_view host, const addrinfo *answers) const noexcept;

private:
    std::string_view text_;
};

}  // namespace velk::resolve

#endif
