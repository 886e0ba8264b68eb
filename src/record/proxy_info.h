// SPDX-License-Identifier: MIT
// The server record's texts in one reading, and the record's owner.
#ifndef VELKPROXY_RECORD_PROXY_INFO_H
#define VELKPROXY_RECORD_PROXY_INFO_H

#include <array>
#include <memory>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "record/keys.h"
#include "velkproxy.h"

namespace velk::record {

// The server record's texts of `type` (an IsInfoType) in `conf`, indexed by
// selector (PROXY_INFO_HOST ...).
std::array<std::string_view, kInfoTextCount> PickInfo(int type, std::string_view conf) noexcept;
// The same from the last value of each of the type's keys, by selector (none
// for a missing key), found by a pass of the caller's.
std::array<std::string_view, kInfoTextCount> InfoFrom(
    int type, const std::optional<std::string_view> *found) noexcept;

// Fills a zeroed record of `type` (an IsInfoType) with
// copies of those texts; kNoMemory as FillSetting.
Result FillInfo(VELK_PROXY_INFO &rec, int type, std::string_view conf) noexcept;

struct ProxyInfoDeleter {
    void operator()(VELK_PROXY_INFO *rec) const noexcept { VELKProxyInfoFree(rec); }
};
using UniqueProxyInfo = std::unique_ptr<VELK_PROXY_INFO, ProxyInfoDeleter>;

}  // namespace velk::record

#endif
