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

bool FillSetting(VELK_PROXY_SETTING &rec, std::string_view conf) noexcept {
    std::array<std::optional<std::string_view>, kSettingSwitches.size()> switches;
    std::array<std::optional<std::string_view>, kSettingTexts.size()> texts;
    // Later lines overwrite earlier ones: the last occurrence of a key wins.
    conf::ForEachEntry(conf, [&](std::string_view key, std::string_view value) {
        for (std::size_t i = 0; i < switches.size(); ++i)
            if (key == kSettingSwitches[i].key) switches[i] = value;
        for (std::size_t i = 0; i < texts.size(); ++i)
            if (key == kSettingTexts[i].key) texts[i] = value;
        return true;
    });
    for (std::size_t i = 0; i < switches.size(); ++i)
        rec.*kSettingSwitches[i].field =
            IsOn(switches[i].value_or(kSettingSwitches[i].missing)) ? 1 : 0;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        char *copy = DupText(texts[i].value_or(std::string_view()));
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
    // A read that failed has logged its line, and the record gets the
    // defaults.  Out of memory the file's content is unknown: no record,
    // rather than defaults that may contradict it.
    if (conf::ReadCache(text) == conf::ReadStatus::kNoMemory) return nullptr;
    if (!record::FillSetting(*rec, text.View())) return nullptr;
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
