// SPDX-License-Identifier: MIT
// The decision for one URL as the url verb gives it, for the verbs that hand
// it on to other programs.
#ifndef VELKPROXY_TOOLS_QUERY_H
#define VELKPROXY_TOOLS_QUERY_H

#include <optional>
#include <string>
#include <string_view>

namespace velkcli {

// One answer of url or host: its text, or why there is none.
struct Outcome {
    std::optional<std::string> answer;
    std::string error;
};

// "direct://", or "http://HOST:PORT" of the proxy, with "USER:PASSWORD@"
// before the host when `with_credential` and the proxy wants one.
Outcome DecideUrl(const char *url, bool with_credential = false);

}  // namespace velkcli

#endif
