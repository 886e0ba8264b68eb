// The configuration keys that show, get and set know, in the order that
// show prints them, with the record and selector of each.
#ifndef VELKPROXY_TOOLS_KEYS_H
#define VELKPROXY_TOOLS_KEYS_H

#include <string_view>

#include "velkproxy.h"

namespace velkcli {

enum class KeyKind { kSwitch, kPolicyText, kServerText };

struct Key {
    const char *name;
    KeyKind kind;
    int which;  // selector within its record
    int type;   // proxy type of a server key
};

inline constexpr Key kKeys[] = {
    {"proxy_enabled", KeyKind::kSwitch, PROXY_SETTING_ENABLED, 0},
    {"adv_enabled", KeyKind::kSwitch, PROXY_SETTING_ADV_ENABLED, 0},
    {"bypass_enabled", KeyKind::kSwitch, PROXY_SETTING_BYPASS_ENABLED, 0},
    {"auth_enabled", KeyKind::kSwitch, PROXY_SETTING_AUTH_ENABLED, 0},
    {"proxy_user", KeyKind::kPolicyText, PROXY_SETTING_USER, 0},
    {"proxy_pwd", KeyKind::kPolicyText, PROXY_SETTING_PWD, 0},
    {"http_host", KeyKind::kServerText, PROXY_INFO_HOST, PROXY_TYPE_HTTP},
    {"http_port", KeyKind::kServerText, PROXY_INFO_PORT, PROXY_TYPE_HTTP},
    {"https_host", KeyKind::kServerText, PROXY_INFO_HOST, PROXY_TYPE_HTTPS},
    {"https_port", KeyKind::kServerText, PROXY_INFO_PORT, PROXY_TYPE_HTTPS},
};

inline const Key *FindKey(std::string_view name) {
    for (const Key &key : kKeys)
        if (name == key.name) return &key;
    return nullptr;
}

inline bool IsPassword(const Key &key) {
    return key.kind == KeyKind::kPolicyText && key.which == PROXY_SETTING_PWD;
}

}  // namespace velkcli

#endif
