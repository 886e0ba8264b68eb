// SPDX-License-Identifier: MIT
#include "record/reading.h"

#include <cstddef>
#include <optional>

#include "base/result.h"
#include "conf/entries.h"
#include "conf/unread.h"
#include "record/keys.h"
#include "record/proxy_info.h"

namespace velk::record {
namespace {

// The policy record's keys, then each server type's texts by selector, then
// the keys that only the queries read.
constexpr std::size_t kSettingCount = std::size(kSettingKeys);
constexpr std::size_t kServerCount = kInfoTypeCount * kInfoTextCount;
constexpr std::size_t kAllKeys = kSettingCount + kServerCount + kQueryCount;

struct QueryKeyNames {
    std::string_view names[kAllKeys];
};
// Lays all keys out in one list so that a single pass finds them. PickQueries cuts its results by
// the same offsets, so both must change together: with two texts a type, field 1 of type 1 is at
// kSettingCount + 3.
constexpr QueryKeyNames MakeQueryKeyNames() {
    QueryKeyNames out{};
    for (std::size_t i = 0; i < kSettingCount; ++i) out.names[i] = kSettingKeys[i].key;
    for (std::size_t type = 0; type < kInfoTypeCount; ++type)
        for (std::size_t field = 0; field < kInfoTextCount; ++field)
            out.names[kSettingCount + kInfoTextCount * type + field] = kInfoKeys[type][field].key;
    for (std::size_t i = 0; i < kQueryCount; ++i)
        out.names[kSettingCount + kServerCount + i] = kQueryKeys[i].key;
    return out;
}

}  // namespace

Result Reading::Read(conf::CacheKeep *keep) noexcept {
    // A failed read leaves the text empty, not a former reading's.
    text_ = conf::ConfText{};
    return conf::ReadAnswer(text_, unread_, keep);
}

QueryValues PickQueries(std::string_view conf) noexcept {
    static constexpr QueryKeyNames kKeys = MakeQueryKeyNames();
    std::optional<std::string_view> found[kAllKeys];
    // Later lines overwrite earlier ones: the last occurrence of a key wins.
    conf::ForEachKnownEntry(conf, kKeys.names,
                            [&](std::size_t i, std::string_view value) { found[i] = value; });
    QueryValues values;
    // The policy rows come first in the list, so the array's start is already in the order that
    // SettingFrom expects.
    values.setting = SettingFrom(found);
    // InfoFrom gets a pointer to its type's first slot and reads kInfoTextCount slots from there.
    for (std::size_t type = 0; type < kInfoTypeCount; ++type)
        values.servers[type] =
            InfoFrom(static_cast<int>(type), found + kSettingCount + kInfoTextCount * type);
    // A present but empty value is kept; `missing` stands in only for a key that was not found.
    for (std::size_t i = 0; i < kQueryCount; ++i)
        values.texts[i] = found[kSettingCount + kServerCount + i].value_or(kQueryKeys[i].missing);
    return values;
}

}  // namespace velk::record
