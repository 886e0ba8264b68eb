// SPDX-License-Identifier: MIT
// The command's decision handle, for the verbs that ask many times in one
// run (url and host over many operands or lines, watch).
#ifndef VELKPROXY_TOOLS_DECISION_HANDLE_H
#define VELKPROXY_TOOLS_DECISION_HANDLE_H

#include "velkproxy.h"

namespace velkcli {

// The run's handle, opened at the first question; null when it could not
// be, and the stateless calls answer then.  The command asks from one
// thread.
VELK_PROXY_RESOLVER *DecisionHandle();

// VELKProxyGetProxyUrl and VELKProxyIsNeedProxy through the handle.
int ProxyUrl(const char *url, char *buf, int size);
int NeedsProxy(const char *host);

}  // namespace velkcli

#endif
