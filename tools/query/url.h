// SPDX-License-Identifier: MIT
// The decision for one URL as the url verb gives it, for the verbs that hand
// it on to other programs.
#ifndef VELKPROXY_TOOLS_URL_H
#define VELKPROXY_TOOLS_URL_H

#include "query/answers.h"

namespace velkcli {

// "direct://", or "http://HOST:PORT" of the proxy, with "USER:PASSWORD@"
// before the host when `with_credential` and the proxy wants one.
Outcome DecideUrl(const char *url, bool with_credential = false);

}  // namespace velkcli

#endif
