// Changing some keys of a record under the saves' lock: the record as the
// file holds it then, with those keys changed, saved as the record's own
// save would save it.
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "base/call_status.h"
#include "base/result.h"
#include "base/text.h"
#include "record/keys.h"
#include "record/proxy_info.h"
#include "record/proxy_setting.h"
#include "record/save.h"
#include "velkproxy.h"

namespace velk::record {
namespace {

// Which record a key belongs to: the policy, the server record of a type,
// or none: the keys that only the queries read are changed as a group.
enum class Owner { kNone, kSetting, kHttp, kHttps, kQuery };

Owner InfoOwner(int type) noexcept {
    return type == PROXY_TYPE_HTTPS ? Owner::kHttps : Owner::kHttp;
}

// The switch texts that a load and a save agree on, in any case.
std::optional<std::string_view> SwitchText(std::string_view value) noexcept {
    if (SameWordAnyCase(value, kOn)) return kOn;
    if (SameWordAnyCase(value, kOff)) return kOff;
    return std::nullopt;
}

// The changes of one call: a new value, or none, for each of the record's
// keys in its save's order.
struct Changes {
    Owner owner = Owner::kNone;
    std::array<std::optional<std::string_view>, std::size(kSettingKeys)> setting;
    std::array<std::optional<std::string_view>, 2> info;  // by PROXY_INFO_*
    std::array<std::optional<std::string_view>, kQueryCount> query;
    std::array<OwnLine, std::size(kSettingKeys)> lines;
};
static_assert(kQueryCount <= std::size(kSettingKeys), "a group's lines fit");

// Files one change; false for a key of no record, a key of another record
// than the earlier ones, or a value that the record cannot hold.  A key
// given twice keeps its last value, as in the file.
bool Take(Changes &changes, std::string_view key, std::string_view value) noexcept {
    for (std::size_t i = 0; i < std::size(kSettingKeys); ++i) {
        const SettingKey &row = kSettingKeys[i];
        if (key != row.key) continue;
        if (changes.owner != Owner::kNone && changes.owner != Owner::kSetting) return false;
        changes.owner = Owner::kSetting;
        if (row.flag == nullptr) {
            changes.setting[i] = value;
            return true;
        }
        changes.setting[i] = SwitchText(value);
        return changes.setting[i].has_value();
    }
    for (const InfoKey &row : kInfoRows) {
        if (key != row.key) continue;
        const Owner owner = InfoOwner(row.type);
        if (changes.owner != Owner::kNone && changes.owner != owner) return false;
        changes.owner = owner;
        changes.info[static_cast<std::size_t>(row.selector)] = value;
        return true;
    }
    for (std::size_t i = 0; i < kQueryCount; ++i) {
        if (key != kQueryKeys[i].key) continue;
        if (changes.owner != Owner::kNone && changes.owner != Owner::kQuery) return false;
        changes.owner = Owner::kQuery;
        changes.query[i] = value;
        return true;
    }
    return false;
}

// The record loaded from `current`, changed, as its save's own lines.
std::span<const OwnLine> Lines(void *context, std::string_view current) noexcept {
    auto &changes = *static_cast<Changes *>(context);
    if (changes.owner == Owner::kSetting) {
        const SettingValues loaded = PickSetting(current);
        for (std::size_t i = 0; i < std::size(kSettingKeys); ++i) {
            const SettingKey &row = kSettingKeys[i];
            const auto at = static_cast<std::size_t>(row.selector);
            std::string_view value =
                row.flag != nullptr ? (loaded.switches[at] != 0 ? kOn : kOff) : loaded.texts[at];
            changes.lines[i] = {row.key, changes.setting[i].value_or(value)};
        }
        return std::span<const OwnLine>(changes.lines.data(), std::size(kSettingKeys));
    }
    if (changes.owner == Owner::kQuery) {
        // Only the keys given: the others keep their lines, or their
        // absence, as every key of no record does.
        std::size_t n = 0;
        for (std::size_t i = 0; i < kQueryCount; ++i)
            if (changes.query[i]) changes.lines[n++] = {kQueryKeys[i].key, *changes.query[i]};
        return std::span<const OwnLine>(changes.lines.data(), n);
    }
    const int type = changes.owner == Owner::kHttps ? PROXY_TYPE_HTTPS : PROXY_TYPE_HTTP;
    const auto loaded = PickInfo(type, current);
    for (std::size_t i = 0; i < loaded.size(); ++i)
        changes.lines[i] = {kInfoKeys[type][i].key, changes.info[i].value_or(loaded[i])};
    return std::span<const OwnLine>(changes.lines.data(), loaded.size());
}

}  // namespace
}  // namespace velk::record

using namespace velk;

extern "C" VELKPROXY_API int VELKProxyKeysApply(const char *const *keys, const char *const *values,
                                                int count) noexcept {
    BeginCall();
    if (keys == nullptr || values == nullptr || count <= 0) return FailWith(PROXY_ERR_PARAM);
    record::Changes changes;
    for (int i = 0; i < count; ++i)
        if (keys[i] == nullptr || values[i] == nullptr ||
            !record::Take(changes, keys[i], values[i]))
            return FailWith(PROXY_ERR_PARAM);
    // A line feed is refused before anything is read, as by the records' saves.
    for (int i = 0; i < count; ++i)
        if (std::string_view(values[i]).find('\n') != std::string_view::npos)
            return FailWith(PROXY_ERR_PARAM);
    const record::SaveLog &log =
        changes.owner == record::Owner::kSetting || changes.owner == record::Owner::kQuery
            ? record::kSettingSaveLog
            : record::kInfoSaveLog;
    return ZeroOrMinusOne(NoteResult(record::Save(record::OwnSource{record::Lines, &changes}, log),
                                     PROXY_ERR_WRITE_DEVICE));
}
