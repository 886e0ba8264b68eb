// SPDX-License-Identifier: MIT
// URL host extraction on a text that the caller keeps unchanged.
#ifndef VELKPROXY_RESOLVE_PARSE_URL_H
#define VELKPROXY_RESOLVE_PARSE_URL_H

#include <string_view>

#include "base/result.h"

namespace velk::resolve {

// ParseUrl on `url`, which it only reads: the type and the host of the URL
// into `type` and `host` (`size` bytes, not null), kOk; kFailed when the
// host does not fit.
Result ParseUrlText(std::string_view url, int *type, char *host, int size) noexcept;

}  // namespace velk::resolve

#endif
