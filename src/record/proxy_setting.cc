// SPDX-License-Identifier: MIT
// The proxy policy record: its switches and its texts, the user and the
// password among them.
#include <array>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "record/proxy_setting.h"

#include "base/call_status.h"
#include "base/result.h"
#include "base/text.h"
#include "conf/entries.h"
#include "record/keys.h"
#include "record/reading.h"
#include "velkproxy.h"

namespace velk::record {
namespace {

// Any word that does not match kOn counts as off, so a misspelt value turns a switch off instead
// of failing the load.
bool IsOn(std::string_view value) noexcept {
    return SameWordAnyCase(value, kOn);
}

// Selectors arrive from C callers as plain ints and then index the table directly, so both ends
// are tested here: -1 and the table's size are both refused.
bool IsSwitch(int which) noexcept {
    return which >= 0 && which < static_cast<int>(kSettingSwitches.size());
}
bool IsText(int which) noexcept {
    return which >= 0 && which < static_cast<int>(kSettingTexts.size());
}

// The keys of kSettingKeys, for one pass over the configuration.
struct KeyNames {
    std::string_view names[std::size(kSettingKeys)];
};
// Entry i is the key of row i of kSettingKeys. The scan reports a match by that index, which lets
// PickSetting store it in found[i] and SettingFrom read it back with the same row.
constexpr KeyNames MakeKeyNames() {
    KeyNames out{};
    for (std::size_t i = 0; i < std::size(kSettingKeys); ++i) out.names[i] = kSettingKeys[i].key;
    return out;
}

}  // namespace

// The texts in the result view `conf` or a row's default, so the bytes behind `conf` must outlive
// them.
SettingValues PickSetting(std::string_view conf) noexcept {
    static constexpr KeyNames kKeys = MakeKeyNames();
    std::array<std::optional<std::string_view>, std::size(kSettingKeys)> found;
    // Later lines overwrite earlier ones: the last occurrence of a key wins.
    conf::ForEachKnownEntry(conf, kKeys.names,
                            [&](std::size_t i, std::string_view value) { found[i] = value; });
    return SettingFrom(found.data());
}

// `found` must hold at least as many entries as kSettingKeys. PickQueries passes a longer array
// whose first entries are these keys.
SettingValues SettingFrom(const std::optional<std::string_view> *found) noexcept {
    SettingValues values;
    for (std::size_t i = 0; i < std::size(kSettingKeys); ++i) {
        const SettingKey &row = kSettingKeys[i];
        const auto at = static_cast<std::size_t>(row.selector);
        // A row with a flag member is a switch, otherwise a text. The default applies only when
        // the key is absent: a key present with an empty value keeps the empty text.
        if (row.flag != nullptr)
            values.switches[at] = IsOn(found[i].value_or(row.missing)) ? 1 : 0;
        else
            values.texts[at] = found[i].value_or(row.missing);
    }
    return values;
}

// The record must come in zeroed because text pointers are overwritten without being freed. After
// a failed copy the remaining ones are still null, which free accepts.
Result FillSetting(VELK_PROXY_SETTING &rec, std::string_view conf) noexcept {
    const SettingValues values = PickSetting(conf);
    for (std::size_t i = 0; i < kSettingSwitches.size(); ++i)
        rec.*kSettingSwitches[i].flag = values.switches[i];
    for (std::size_t i = 0; i < kSettingTexts.size(); ++i) {
        char *copy = DupText(values.texts[i]);
        if (copy == nullptr) return Result::kNoMemory;
        rec.*kSettingTexts[i].text = copy;
    }
    return Result::kOk;
}

}  // namespace velk::record

using namespace velk;
using velk::record::kSettingSwitches;
using velk::record::kSettingTexts;

extern "C" VELKPROXY_API VELK_PROXY_SETTING *VELKProxySettingInit(void) noexcept {
    const CallScope call;
    // Owned from here on, so a failure halfway through the texts also frees the copies already
    // made.
    record::UniqueProxySetting rec(
        static_cast<VELK_PROXY_SETTING *>(std::calloc(1, sizeof(VELK_PROXY_SETTING))));
    if (!rec) return NullWith<VELK_PROXY_SETTING>(PROXY_ERR_NO_STORAGE);
    record::Reading reading;
    if (reading.Read() != Result::kOk || record::FillSetting(*rec, reading.View()) != Result::kOk)
        return NullWith<VELK_PROXY_SETTING>(PROXY_ERR_NO_STORAGE);
    return rec.release();
}

extern "C" VELKPROXY_API int VELKProxySettingFree(VELK_PROXY_SETTING *rec) noexcept {
    if (rec == nullptr) return 0;
    // The texts go first, since their pointers live in the record.
    for (const auto &row : kSettingTexts) std::free(rec->*row.text);
    std::free(rec);
    return 0;
}

extern "C" VELKPROXY_API int VELKProxySettingAttrBoolGet(VELK_PROXY_SETTING *rec, int which,
                                                         int *value) noexcept {
    const CallScope call;
    if (rec == nullptr || value == nullptr || !record::IsSwitch(which))
        return FailWith(PROXY_ERR_PARAM);
    *value = rec->*kSettingSwitches[which].flag;
    return 0;
}

extern "C" VELKPROXY_API int VELKProxySettingAttrBoolSet(VELK_PROXY_SETTING *rec, int which,
                                                         int value) noexcept {
    const CallScope call;
    if (rec == nullptr || !record::IsSwitch(which)) return FailWith(PROXY_ERR_PARAM);
    // Stored as given: after setting 5 the getter returns 5, while VELKProxySettingApply writes it
    // as kOn. The configuration itself is untouched until then.
    rec->*kSettingSwitches[which].flag = value;
    return 0;
}

extern "C" VELKPROXY_API const char *VELKProxySettingAttrStrGet(VELK_PROXY_SETTING *rec,
                                                                int which) noexcept {
    const CallScope call;
    if (rec == nullptr || !record::IsText(which)) return NullWith<const char>(PROXY_ERR_PARAM);
    // This is the record's own pointer, not a copy: the caller must not free it or use it after
    // VELKProxySettingFree.
    return rec->*kSettingTexts[which].text;
}

extern "C" VELKPROXY_API int VELKProxySettingAttrStrSet(VELK_PROXY_SETTING *rec, int which,
                                                        const char *text) noexcept {
    const CallScope call;
    if (rec == nullptr || text == nullptr || !record::IsText(which))
        return FailWith(PROXY_ERR_PARAM);
    return ZeroOrMinusOne(
        NoteResult(ReplaceText(&(rec->*kSettingTexts[which].text), text), PROXY_ERR_NO_STORAGE));
}
