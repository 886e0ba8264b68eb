// SPDX-License-Identifier: MIT
// Changing some keys of the records: each record as the file holds it, with
// its keys changed, as the records' own saves would save them.
#include "record/keys_merge.h"

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "base/text.h"
#include "record/keys.h"
#include "record/proxy_info.h"
#include "record/proxy_setting.h"
#include "record/save.h"
#include "record/value_rules.h"

namespace velk::record {
namespace {

// The switch texts that a load and a save agree on, in any case.
std::optional<std::string_view> SwitchText(std::string_view value) noexcept {
    if (SameWordAnyCase(value, kOn)) return kOn;
    if (SameWordAnyCase(value, kOff)) return kOff;
    return std::nullopt;
}

}  // namespace

bool Take(Changes &changes, std::string_view key, std::string_view value) noexcept {
    for (std::size_t i = 0; i < std::size(kSettingKeys); ++i) {
        const SettingKey &row = kSettingKeys[i];
        if (key != row.key) continue;
        changes.setting_touched = true;
        if (row.flag == nullptr) {
            changes.setting[i] = value;
            return true;
        }
        changes.setting[i] = SwitchText(value);
        return changes.setting[i].has_value();
    }
    for (const InfoKey &row : kInfoRows) {
        if (key != row.key) continue;
        const auto type = static_cast<std::size_t>(row.type);
        changes.info_touched[type] = true;
        changes.info[type][static_cast<std::size_t>(row.selector)] = value;
        return true;
    }
    for (std::size_t i = 0; i < kQueryCount; ++i) {
        if (key != kQueryKeys[i].key) continue;
        changes.query[i] = value;
        return true;
    }
    return false;
}

std::span<const OwnLine> Lines(void *context, std::string_view current) noexcept {
    auto &changes = *static_cast<Changes *>(context);
    std::size_t n = 0;
    if (changes.setting_touched) {
        const SettingValues loaded = PickSetting(current);
        for (std::size_t i = 0; i < std::size(kSettingKeys); ++i) {
            const SettingKey &row = kSettingKeys[i];
            const auto at = static_cast<std::size_t>(row.selector);
            std::string_view value =
                row.flag != nullptr ? (loaded.switches[at] != 0 ? kOn : kOff) : loaded.texts[at];
            changes.lines[n++] = {row.key, changes.setting[i].value_or(value)};
        }
    }
    for (std::size_t type = 0; type < kInfoTypeCount; ++type) {
        if (!changes.info_touched[type]) continue;
        const auto loaded = PickInfo(static_cast<int>(type), current);
        for (std::size_t i = 0; i < loaded.size(); ++i)
            changes.lines[n++] = {kInfoKeys[type][i].key,
                                  changes.info[type][i].value_or(loaded[i])};
    }
    // The others keep their lines, or their absence, as every key of no
    // record does.
    for (std::size_t i = 0; i < kQueryCount; ++i)
        if (changes.query[i]) changes.lines[n++] = {kQueryKeys[i].key, *changes.query[i]};
    return std::span<const OwnLine>(changes.lines.data(), n);
}

}  // namespace velk::record
