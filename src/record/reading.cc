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

// The policy record's keys, then each server type's host and port.
constexpr std::size_t kSettingCount = std::size(kSettingKeys);
constexpr std::size_t kQueryKeys = kSettingCount + 4;

struct QueryKeyNames {
    std::string_view names[kQueryKeys];
};
constexpr QueryKeyNames MakeQueryKeyNames() {
    QueryKeyNames out{};
    for (std::size_t i = 0; i < kSettingCount; ++i) out.names[i] = kSettingKeys[i].key;
    for (std::size_t type = 0; type < 2; ++type)
        for (std::size_t field = 0; field < 2; ++field)
            out.names[kSettingCount + 2 * type + field] = kInfoKeys[type][field].key;
    return out;
}

}  // namespace

Result Reading::Read() noexcept {
    Result read = conf::ReadCache(text_);
    unread_ = conf::NoteUnread(read, text_);
    return read == Result::kNoMemory ? Result::kNoMemory : Result::kOk;
}

QueryValues PickQueries(std::string_view conf) noexcept {
    static constexpr QueryKeyNames kKeys = MakeQueryKeyNames();
    std::optional<std::string_view> found[kQueryKeys];
    // Later lines overwrite earlier ones: the last occurrence of a key wins.
    conf::ForEachKnownEntry(conf, kKeys.names,
                            [&](std::size_t i, std::string_view value) { found[i] = value; });
    QueryValues values;
    values.setting = SettingFrom(found);
    for (int type = 0; type < 2; ++type)
        values.servers[type] = InfoFrom(type, found + kSettingCount + 2 * type);
    return values;
}

}  // namespace velk::record
