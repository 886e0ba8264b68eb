// SPDX-License-Identifier: MIT
// Changing some keys of the records under the saves' lock: each record as
// the file holds it then, with its keys changed, saved as the records' own
// saves would save them, in one rename.  VELKProxyKeysApply checks the
// values by the value rules first (resolve/value_check.cc).
#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "base/call_status.h"
#include "base/result.h"
#include "base/text.h"
#include "record/keys.h"
#include "record/keys_apply.h"
#include "record/proxy_info.h"
#include "record/proxy_setting.h"
#include "record/save.h"
#include "record/value_rules.h"
#include "velkproxy.h"

namespace velk::record {
namespace {

// The switch texts that a load and a save agree on, in any case.
std::optional<std::string_view> SwitchText(std::string_view value) noexcept {
    if (SameWordAnyCase(value, kOn)) return kOn;
    if (SameWordAnyCase(value, kOff)) return kOff;
    return std::nullopt;
}

// The changes of one call: a new value, or none, for each key of each
// record in its save's order, and which records they touch.
struct Changes {
    bool setting_touched = false;
    std::array<bool, kInfoTypeCount> info_touched = {};
    std::array<std::optional<std::string_view>, std::size(kSettingKeys)> setting;
    std::array<std::array<std::optional<std::string_view>, kInfoTextCount>, kInfoTypeCount> info;
    // The keys that only the queries read: only those given are written.
    std::array<std::optional<std::string_view>, kQueryCount> query;
    std::array<OwnLine, std::size(kSettingKeys) + kInfoTypeCount * kInfoTextCount + kQueryCount>
        lines;
};

// Files one change; false for a key of no record or a value that the record
// cannot hold.  A key given twice keeps its last value, as in the file.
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

// Each touched record loaded from `current`, changed, as its save's own
// lines: the policy first, then the server records by type.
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

}  // namespace

int ApplyKeys(const char *const *keys, const char *const *values, int count) noexcept {
    Changes changes;
    // Refused before anything is read, as by the records' saves.
    for (int i = 0; i < count; ++i)
        if (LineProblem(values[i]) != nullptr || !Take(changes, keys[i], values[i]))
            return FailWith(PROXY_ERR_PARAM);
    // One save, one rename: its log lines are the policy save's when it
    // changes the policy or the queries' keys, the server save's otherwise.
    const SaveLog &log =
        changes.setting_touched || std::any_of(changes.query.begin(), changes.query.end(),
                                               [](const auto &q) { return q.has_value(); })
            ? kSettingSaveLog
            : kInfoSaveLog;
    return ZeroOrMinusOne(
        NoteResult(Save(OwnSource{Lines, &changes}, log), PROXY_ERR_WRITE_DEVICE));
}

}  // namespace velk::record
