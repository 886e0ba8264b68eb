#include "keys.h"

#include "velkproxy.h"

namespace velkcli {
namespace {

constexpr Key kKeys[] = {
    {"proxy_enabled", KeyKind::kSwitch, PROXY_SETTING_ENABLED, 0, false},
    {"adv_enabled", KeyKind::kSwitch, PROXY_SETTING_ADV_ENABLED, 0, false},
    {"bypass_enabled", KeyKind::kSwitch, PROXY_SETTING_BYPASS_ENABLED, 0, false},
    {"auth_enabled", KeyKind::kSwitch, PROXY_SETTING_AUTH_ENABLED, 0, false},
    {"proxy_user", KeyKind::kPolicyText, PROXY_SETTING_USER, 0, false},
    {"proxy_pwd", KeyKind::kPolicyText, PROXY_SETTING_PWD, 0, true},
    {"http_host", KeyKind::kServerText, PROXY_INFO_HOST, PROXY_TYPE_HTTP, false},
    {"http_port", KeyKind::kServerText, PROXY_INFO_PORT, PROXY_TYPE_HTTP, false},
    {"https_host", KeyKind::kServerText, PROXY_INFO_HOST, PROXY_TYPE_HTTPS, false},
    {"https_port", KeyKind::kServerText, PROXY_INFO_PORT, PROXY_TYPE_HTTPS, false},
};

}  // namespace

std::span<const Key> AllKeys() {
    return kKeys;
}

const Key *FindKey(std::string_view name) {
    for (const Key &key : AllKeys())
        if (name == key.name) return &key;
    return nullptr;
}

}  // namespace velkcli
