// SPDX-License-Identifier: MIT
// The proxy's URL as clients take it: the credential percent-encoded, an
// IPv6 host in brackets.
#ifndef VELKPROXY_RESOLVE_ROUTE_TEXT_H
#define VELKPROXY_RESOLVE_ROUTE_TEXT_H

#include <string_view>

#include "base/text_out.h"

namespace velk::resolve {

struct Route {
    std::string_view host, port, user, password;
    bool credential = false;
};

// "http://[user:password@]host:port", every byte of the credential but the
// unreserved ones as %XX.
void WriteRoute(TextOut &out, const Route &route) noexcept;

}  // namespace velk::resolve

#endif
