// The configuration keys of the two records and the record fields they fill,
// in one place: the loads pick these keys, the saves write them and pass
// them over when they carry the other keys across.
#ifndef VELKPROXY_RECORD_KEYS_H
#define VELKPROXY_RECORD_KEYS_H

#include <array>
#include <string_view>

#include "velkproxy.h"

namespace velk::record {

// The switch texts as the saves write them; a load takes only "yes", in any
// case, as on.
inline constexpr const char kOn[] = "yes";
inline constexpr const char kOff[] = "no";

// One switch of the policy record.
struct SwitchKey {
    const char *key;
    int VELK_PROXY_SETTING::*field;
    const char *missing;  // the text that stands in for a missing key
};

// One text of a record.
template <class Record>
struct TextKey {
    const char *key;
    char *Record::*field;
};

// Indexed by the switch selectors PROXY_SETTING_ENABLED .. _AUTH_ENABLED.
inline constexpr std::array<SwitchKey, 4> kSettingSwitches = {{
    {"proxy_enabled", &VELK_PROXY_SETTING::blProxyEnabled, kOff},
    {"adv_enabled", &VELK_PROXY_SETTING::blAdvEnabled, kOff},
    {"bypass_enabled", &VELK_PROXY_SETTING::blBypassEnabled, kOn},
    {"auth_enabled", &VELK_PROXY_SETTING::blAuthEnabled, kOff},
}};

// Indexed by the text selectors PROXY_SETTING_USER and PROXY_SETTING_PWD.
inline constexpr std::array<TextKey<VELK_PROXY_SETTING>, 2> kSettingTexts = {{
    {"proxy_user", &VELK_PROXY_SETTING::szUser},
    {"proxy_pwd", &VELK_PROXY_SETTING::szPwd},
}};

// The password's key: its value must never reach the log.
inline constexpr std::string_view kPasswordKey = "proxy_pwd";

// The policy record's own keys in the order a save writes them: the texts
// first, then the switches.
inline constexpr std::array<const char *, 6> kSettingOwnKeys = {
    kSettingTexts[0].key,    kSettingTexts[1].key,    kSettingSwitches[0].key,
    kSettingSwitches[1].key, kSettingSwitches[2].key, kSettingSwitches[3].key,
};

// The server record's keys of one proxy type.
struct InfoKeys {
    // Indexed by PROXY_INFO_HOST and PROXY_INFO_PORT; also the save's order.
    std::array<TextKey<VELK_PROXY_INFO>, 2> texts;
    // Stands in for a missing port key at loading, and for an empty port
    // text in the address query.
    const char *default_port;
};

// The server record's texts, indexed by PROXY_INFO_HOST and PROXY_INFO_PORT.
inline constexpr std::array<char * VELK_PROXY_INFO::*, 2> kInfoFields = {
    &VELK_PROXY_INFO::szHost,
    &VELK_PROXY_INFO::szPort,
};

// Indexed by PROXY_TYPE_HTTP and PROXY_TYPE_HTTPS.
inline constexpr std::array<InfoKeys, 2> kInfoKeys = {{
    {{{{"http_host", &VELK_PROXY_INFO::szHost}, {"http_port", &VELK_PROXY_INFO::szPort}}}, "80"},
    {{{{"https_host", &VELK_PROXY_INFO::szHost}, {"https_port", &VELK_PROXY_INFO::szPort}}}, "443"},
}};

static_assert(kInfoKeys[0].texts[0].field == kInfoFields[0] &&
              kInfoKeys[0].texts[1].field == kInfoFields[1] &&
              kInfoKeys[1].texts[0].field == kInfoFields[0] &&
              kInfoKeys[1].texts[1].field == kInfoFields[1]);

inline constexpr bool IsInfoType(int type) noexcept {
    return type == PROXY_TYPE_HTTP || type == PROXY_TYPE_HTTPS;
}

// True for a key that a save of the policy record writes itself.
inline bool IsSettingOwnKey(std::string_view key) noexcept {
    for (const char *own : kSettingOwnKeys)
        if (key == own) return true;
    return false;
}

// True for a key that a save of a server record of `type` (0 or 1) writes
// itself; the other type's keys are not its own.
inline bool IsInfoOwnKey(int type, std::string_view key) noexcept {
    if (!IsInfoType(type)) return false;
    for (const auto &text : kInfoKeys[type].texts)
        if (key == text.key) return true;
    return false;
}

}  // namespace velk::record

#endif
