// The address query's answer from one reading of the configuration.
#ifndef VELKPROXY_RESOLVE_PROXY_QUERY_H
#define VELKPROXY_RESOLVE_PROXY_QUERY_H

#include "resolve/policy.h"

namespace velk::resolve {

// VELKProxyGetAddr's answer from `policy` once `size` is known to be
// positive and `buf` not null.
int AddressAnswer(const Policy &policy, int type, char *buf, int size) noexcept;

}  // namespace velk::resolve

#endif
