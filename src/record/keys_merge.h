// SPDX-License-Identifier: MIT
// The keyed update's merge: the changes of one call, and the records'
// own lines they make from the configuration as it stands.
#ifndef VELKPROXY_RECORD_KEYS_MERGE_H
#define VELKPROXY_RECORD_KEYS_MERGE_H

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "record/keys.h"
#include "record/save.h"

namespace velk::record {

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
bool Take(Changes &changes, std::string_view key, std::string_view value) noexcept;

// Each touched record loaded from `current`, changed, as its save's own
// lines: the policy first, then the server records by type, then the
// queries' keys given.  `context` is the Changes; the lines live in it.
std::span<const OwnLine> Lines(void *context, std::string_view current) noexcept;

}  // namespace velk::record

#endif
