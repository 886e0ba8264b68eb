// SPDX-License-Identifier: MIT
// The policy record's values in one reading, and the record's owner.
#ifndef VELKPROXY_RECORD_PROXY_SETTING_H
#define VELKPROXY_RECORD_PROXY_SETTING_H

#include <array>
#include <memory>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "record/keys.h"
#include "velkproxy.h"

namespace velk::record {

// The policy record's values in one reading `conf` (the cache's bytes; empty
// for a failed read), its texts viewing those bytes.
struct SettingValues {
    std::array<int, kSwitchCount> switches{};                    // 0 or 1, by switch selector
    std::array<std::string_view, kSettingTextCount> texts = {};  // by text selector
};
SettingValues PickSetting(std::string_view conf) noexcept;
// The same from the last value of each key of kSettingKeys, in its order
// (none for a missing key), found by a pass of the caller's.
SettingValues SettingFrom(const std::optional<std::string_view> *found) noexcept;

// Fills a zeroed record with copies of those values.  kNoMemory when a text
// copy cannot be allocated: texts copied so far stay in the record, and the
// caller releases it.
Result FillSetting(VELK_PROXY_SETTING &rec, std::string_view conf) noexcept;

struct ProxySettingDeleter {
    void operator()(VELK_PROXY_SETTING *rec) const noexcept { VELKProxySettingFree(rec); }
};
using UniqueProxySetting = std::unique_ptr<VELK_PROXY_SETTING, ProxySettingDeleter>;

}  // namespace velk::record

#endif
