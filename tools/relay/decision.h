// SPDX-License-Identifier: MIT
// The decision helper's one step: a line from Squid in, a line back.
#ifndef VELKPROXY_TOOLS_RELAY_DECISION_H
#define VELKPROXY_TOOLS_RELAY_DECISION_H

#include <string>
#include <string_view>

namespace velkrelay {

// What the library answered for a URL: 0 direct, 1 through the proxy of
// `route` ("http://[user:password@]host:port"), -1 a failure with its
// reason in `route`.
struct Answer {
    int result = -1;
    std::string route;
};

// The one place that asks the library.
Answer AskLibrary(const std::string &url);

// Squid's percent-encoding of a field undone ("%5B::1%5D" is "[::1]").
std::string Unescaped(std::string_view field);

// The URL that a request stands for, from its fields "METHOD SCHEME HOST
// PORT": a CONNECT is an https:// URL; an IPv6 host gets brackets.  Empty
// when the fields name no host.
std::string RequestUrl(std::string_view line);

// The reply for one request line (without its line feed), asking `ask`:
// "OK velk_route=direct", "OK velk_route=HOST:PORT", or "ERR message=WHY"
// with WHY percent-encoded.  The credential never goes back to Squid.
std::string Reply(std::string_view line, Answer (*ask)(const std::string &url));

}  // namespace velkrelay

#endif
