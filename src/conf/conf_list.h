// SPDX-License-Identifier: MIT
// The configuration's key=value lines as a ConfKV list.
#ifndef VELKPROXY_CONF_CONF_LIST_H
#define VELKPROXY_CONF_CONF_LIST_H

#include <string_view>

#include "base/result.h"
#include "velkproxy.h"

namespace velk::conf {

// Builds a ConfKV list from `text` into `*list`: kOk (null for no entry) or
// kNoMemory (null).
Result BuildList(std::string_view text, ConfKV **list) noexcept;

}  // namespace velk::conf

#endif
