// SPDX-License-Identifier: MIT
// The keyed update's merge on any configuration and any changes
// ("CURRENT\0KEY=VALUE\nKEY=VALUE..."): its text is, byte for byte, what
// loading the records, setting their fields and saving them writes; and
// loading that text again gives every changed value, and every other value
// as the configuration had it.
#include <strings.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "invariant.h"
#include "record/keys.h"
#include "record/keys_merge.h"
#include "record/proxy_info.h"
#include "record/proxy_setting.h"
#include "record/save.h"
#include "record/value_rules.h"
#include "velkproxy.h"

namespace {

namespace rec = velk::record;

// Both texts that are compared in the end are built here from the same `current`, so they can
// differ only through the own lines passed in.
std::string Compose(std::span<const rec::OwnLine> own, std::string_view current) {
    std::string out;
    FUZZ_REQUIRE(
        rec::ForEachSavedLine(own, current, [&](std::string_view k, std::string_view v, bool) {
            out.append(k).append("=").append(v).append("\n");
            return true;
        }));
    return out;
}

// The length is tested first because the view need not end in a NUL. "YES" is on; "yes " and "1"
// are off.
bool On(std::string_view value) {
    return value.size() == 3 && strncasecmp(value.data(), "yes", 3) == 0;
}

// Loads, sets and saves the records the changes touch, as a program with
// the records would.
std::string RecordsSaved(std::string_view current,
                         const std::vector<std::pair<std::string, std::string>> &changes) {
    // One changed key marks its whole record, since a record is saved with all its keys. The query
    // keys are not loaded into a record: the map keeps the last value given for each.
    bool setting_touched = false;
    bool info_touched[rec::kInfoTypeCount] = {};
    std::map<std::string, std::string> queries;
    for (const auto &[key, value] : changes) {
        for (const auto &row : rec::kSettingKeys) setting_touched |= key == row.key;
        for (const auto &row : rec::kInfoRows)
            if (key == row.key) info_touched[row.type] = true;
        for (const auto &row : rec::kQueryKeys)
            if (key == row.key) queries[key] = value;
    }
    std::vector<std::string> texts;  // the own lines' storage
    // The own lines refer to strings held in `texts`, so these must not move. The reserve ensures
    // that as long as no more than 64 lines are added.
    texts.reserve(64);
    std::vector<rec::OwnLine> own;
    // Takes a copy of the value, which lets the records' fields be freed before the text is
    // composed.
    auto add = [&](const char *key, std::string value) {
        texts.push_back(std::move(value));
        own.push_back({key, texts.back()});
    };
    if (setting_touched) {
        VELK_PROXY_SETTING s{};
        // Loading first gives the fields that no change names their values from `current`. The
        // changes are then applied in input order, so the last one for a key wins.
        FUZZ_REQUIRE(rec::FillSetting(s, current) == velk::Result::kOk);
        for (const auto &[key, value] : changes)
            for (const auto &row : rec::kSettingKeys) {
                if (key != row.key) continue;
                if (row.flag != nullptr) {
                    s.*row.flag = On(value) ? 1 : 0;
                } else {
                    // The field owns its text, whether loaded or set by an earlier change of the
                    // same key, so it is freed before being replaced.
                    std::free(s.*row.text);
                    s.*row.text = strdup(value.c_str());
                }
            }
        // Every key of the record is added in table order, changed or not. A switch goes through
        // its flag, so "YES" is written as "yes" and "1" as "no".
        for (const auto &row : rec::kSettingKeys)
            add(row.key, row.flag != nullptr ? (s.*row.flag != 0 ? "yes" : "no") : s.*row.text);
        for (const auto &row : rec::kSettingKeys)
            if (row.text != nullptr) std::free(s.*row.text);
    }
    // The order of the own lines is setting, then the info types ascending, then the query keys.
    // It matters because the result is compared byte for byte.
    for (int type = 0; type < static_cast<int>(rec::kInfoTypeCount); ++type) {
        if (!info_touched[type]) continue;
        VELK_PROXY_INFO info{};
        FUZZ_REQUIRE(rec::FillInfo(info, type, current) == velk::Result::kOk);
        const auto &keys = rec::kInfoKeys[type];
        for (const auto &[key, value] : changes)
            for (const auto &k : keys)
                if (key == k.key) {
                    std::free(info.*k.field);
                    info.*k.field = strdup(value.c_str());
                }
        for (const auto &k : keys) add(k.key, info.*k.field);
        for (const auto &k : keys) std::free(info.*k.field);
    }
    // Walks the table rather than the map, so the lines follow the table's order; a query key
    // without a change gets no own line.
    for (const auto &row : rec::kQueryKeys) {
        auto it = queries.find(row.key);
        if (it != queries.end()) add(row.key, it->second);
    }
    return Compose(own, current);
}

// An absent key answers with a marker instead of an empty text, so that a lost line is not taken
// for one with an empty value.
std::string LastValue(std::string_view text, const std::string &key) {
    std::string found;
    bool seen = false;
    velk::conf::ForEachEntry(text, [&](std::string_view k, std::string_view v) {
        if (k == key) {
            found = std::string(v);
            seen = true;
        }
        return true;
    });
    return seen ? found : std::string("\x01missing");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char *>(data), size);
    const std::size_t split = text.find('\0');
    if (split == std::string_view::npos) return 0;
    const std::string_view current = text.substr(0, split);
    std::vector<std::pair<std::string, std::string>> changes;
    std::string_view rest = text.substr(split + 1);
    while (!rest.empty()) {
        std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        // Splits at the first '=', so "a=b=c" is key "a" with value "b=c". A line without one is
        // skipped.
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string key(line.substr(0, eq)), value(line.substr(eq + 1));
        // The C interface takes C texts.
        if (key.find('\0') != std::string::npos || value.find('\0') != std::string::npos) return 0;
        changes.emplace_back(key, value);
    }
    if (changes.empty()) return 0;

    rec::Changes merged;
    // One refused value or key drops the whole input, since both ways of saving must be given the
    // same changes.
    for (const auto &[key, value] : changes)
        if (rec::LineProblem(value) != nullptr || !rec::Take(merged, key, value)) return 0;
    const std::string keyed = Compose(rec::Lines(&merged, current), current);
    FUZZ_REQUIRE(keyed == RecordsSaved(current, changes));

    // Read back: the last change of each key stands, switches as yes or no.
    std::map<std::string, std::string> last;
    for (const auto &[key, value] : changes) last[key] = value;
    for (const auto &[key, value] : last) {
        bool is_switch = false;
        for (const auto &row : rec::kSettingKeys) is_switch |= key == row.key && row.flag;
        // A switch reads back in its written form: a change to "Yes" must give "yes", and one to
        // "1" must give "no".
        FUZZ_REQUIRE(LastValue(keyed, key) == (is_switch ? (On(value) ? "yes" : "no") : value));
    }
    // A key of no record keeps its last line.
    velk::conf::ForEachEntry(current, [&](std::string_view k, std::string_view) {
        const std::string key(k);
        bool known = false;
        for (const auto &row : rec::kSettingKeys) known |= key == row.key;
        for (const auto &row : rec::kInfoRows) known |= key == row.key;
        for (const auto &row : rec::kQueryKeys) known |= key == row.key;
        // Keys of the tables are left out because saving a record may rewrite their lines even
        // without a change. Any other key was just met in `current`, so losing its line would give
        // the marker and fail here.
        if (!known) FUZZ_REQUIRE(LastValue(keyed, key) == LastValue(current, key));
        return true;
    });
    return 0;
}
