// The proxy policy record: four switches, the user and the password.
#include <array>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "conf/conf_reader.h"
#include "internal/owners.h"
#include "internal/text.h"
#include "record/keys.h"
#include "record/load.h"
#include "velkproxy.h"

namespace velk::record {
namespace {

// ASCII only: the locale must not decide what counts as "yes".
bool IsOn(std::string_view value) noexcept {
    constexpr std::string_view kYes = kOn;
    if (value.size() != kYes.size()) return false;
    for (std::size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kYes[i]) return false;
    }
    return true;
}

bool IsSwitch(int which) noexcept {
    return which >= 0 && which < static_cast<int>(kSettingSwitches.size());
}
bool IsText(int which) noexcept {
    return which >= 0 && which < static_cast<int>(kSettingTexts.size());
}

}  // namespace

SettingValues PickSetting(std::string_view conf) noexcept {
    // One pass for all six keys: the switches, then the texts.
    static constexpr std::string_view kKeys[] = {
        kSettingSwitches[0].key, kSettingSwitches[1].key, kSettingSwitches[2].key,
        kSettingSwitches[3].key, kSettingTexts[0].key,    kSettingTexts[1].key,
    };
    constexpr std::size_t kFirstText = kSettingSwitches.size();
    static_assert(std::size(kKeys) == kSettingSwitches.size() + kSettingTexts.size());
    std::array<std::optional<std::string_view>, std::size(kKeys)> found;
    // Later lines overwrite earlier ones: the last occurrence of a key wins.
    conf::ForEachKnownEntry(conf, kKeys,
                            [&](std::size_t i, std::string_view value) { found[i] = value; });
    SettingValues values;
    for (std::size_t i = 0; i < kSettingSwitches.size(); ++i)
        values.switches[i] = IsOn(found[i].value_or(kSettingSwitches[i].missing)) ? 1 : 0;
    for (std::size_t i = 0; i < kSettingTexts.size(); ++i)
        values.texts[i] = found[kFirstText + i].value_or(std::string_view());
    return values;
}

bool FillSetting(VELK_PROXY_SETTING &rec, std::string_view conf) noexcept {
    const SettingValues values = PickSetting(conf);
    for (std::size_t i = 0; i < kSettingSwitches.size(); ++i)
        rec.*kSettingSwitches[i].field = values.switches[i];
    for (std::size_t i = 0; i < kSettingTexts.size(); ++i) {
        char *copy = DupText(values.texts[i]);
        if (copy == nullptr) return false;
        rec.*kSettingTexts[i].field = copy;
    }
    return true;
}

}  // namespace velk::record

using namespace velk;
using velk::record::kSettingSwitches;
using velk::record::kSettingTexts;

extern "C" VELKPROXY_API VELK_PROXY_SETTING *VELKProxySettingInit(void) noexcept {
    UniqueProxySetting rec(
        static_cast<VELK_PROXY_SETTING *>(std::calloc(1, sizeof(VELK_PROXY_SETTING))));
    if (!rec) return nullptr;
    conf::ConfText text;
    if (!record::ReadForLoads(text) || !record::FillSetting(*rec, text.View())) return nullptr;
    return rec.release();
}

extern "C" VELKPROXY_API int VELKProxySettingFree(VELK_PROXY_SETTING *rec) noexcept {
    if (rec == nullptr) return 0;
    for (const auto &text : kSettingTexts) std::free(rec->*text.field);
    std::free(rec);
    return 0;
}

extern "C" VELKPROXY_API int VELKProxySettingAttrBoolGet(VELK_PROXY_SETTING *rec, int which,
                                                         int *value) noexcept {
    if (rec == nullptr || value == nullptr || !record::IsSwitch(which)) return -1;
    *value = rec->*kSettingSwitches[which].field;
    return 0;
}

extern "C" VELKPROXY_API int VELKProxySettingAttrBoolSet(VELK_PROXY_SETTING *rec, int which,
                                                         int value) noexcept {
    if (rec == nullptr || !record::IsSwitch(which)) return -1;
    rec->*kSettingSwitches[which].field = value;
    return 0;
}

extern "C" VELKPROXY_API const char *VELKProxySettingAttrStrGet(VELK_PROXY_SETTING *rec,
                                                                int which) noexcept {
    if (rec == nullptr || !record::IsText(which)) return nullptr;
    return rec->*kSettingTexts[which].field;
}

extern "C" VELKPROXY_API int VELKProxySettingAttrStrSet(VELK_PROXY_SETTING *rec, int which,
                                                        const char *text) noexcept {
    if (rec == nullptr || text == nullptr || !record::IsText(which)) return -1;
    return ReplaceText(&(rec->*kSettingTexts[which].field), text);
}
