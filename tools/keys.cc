// SPDX-License-Identifier: MIT
#include "keys.h"

#include <vector>

#include "output.h"
#include "owners.h"
#include "reads.h"
#include "velkproxy_key_table.h"

namespace velkcli {
namespace {

KeyKind KindOf(const velkproxy_key &row) {
    if (row.kind == VELKPROXY_KEY_SWITCH) return KeyKind::kSwitch;
    if (row.kind == VELKPROXY_KEY_QUERY) return KeyKind::kQueryText;
    return row.type < 0 ? KeyKind::kPolicyText : KeyKind::kServerText;
}

// The library's rows in show's order: each kind in turn, the rows of a kind
// in the table's order.
std::vector<Key> Ordered() {
    std::vector<Key> keys;
    for (KeyKind kind :
         {KeyKind::kSwitch, KeyKind::kPolicyText, KeyKind::kServerText, KeyKind::kQueryText})
        for (const velkproxy_key &row : velkproxy_keys)
            if (KindOf(row) == kind)
                keys.push_back({row.name, kind, row.selector, row.type < 0 ? 0 : row.type,
                                row.kind == VELKPROXY_KEY_SECRET});
    return keys;
}

}  // namespace

std::span<const Key> AllKeys() {
    static const std::vector<Key> keys = Ordered();
    return keys;
}

const Key *FindKey(std::string_view name) {
    for (const Key &key : AllKeys())
        if (name == key.name) return &key;
    return nullptr;
}

std::optional<std::string> ValueProblem(const char *key, const char *value) {
    std::string why;
    int rc = CheckedValue(key, value, why);
    if (rc == 0) return std::nullopt;
    if (rc < 0) return std::string("the value of ") + key + " cannot be checked";
    return why;
}

namespace {

// The key of the configuration for a selector of a record: `type` -1 for
// the policy's.
const char *KeyName(int type, int which) {
    for (const velkproxy_key &row : velkproxy_keys)
        if (row.type == type && row.selector == which && row.kind != VELKPROXY_KEY_SWITCH &&
            row.kind != VELKPROXY_KEY_QUERY)
            return row.name;
    return "";
}

}  // namespace

std::optional<std::string> RouteValueProblem() {
    Setting setting(VELKProxySettingInit());
    if (!setting) return std::string(NoMemory());
    auto on = [&](int which) {
        int value = 0;
        return VELKProxySettingAttrBoolGet(setting.get(), which, &value) == 0 && value != 0;
    };
    if (!on(PROXY_SETTING_ENABLED)) return std::nullopt;
    // The library's choice of server: the HTTP proxy for every type unless
    // the HTTPS proxy has a record of its own.
    std::vector<int> types = {PROXY_TYPE_HTTP};
    if (on(PROXY_SETTING_ADV_ENABLED)) types.push_back(PROXY_TYPE_HTTPS);
    for (int type : types) {
        Info info(VELKProxyInfoInit(type));
        if (!info) return std::string(NoMemory());
        const char *host = VELKProxyInfoAttrGet(info.get(), PROXY_INFO_HOST);
        const char *port = VELKProxyInfoAttrGet(info.get(), PROXY_INFO_PORT);
        if (host == nullptr || port == nullptr) return std::string(NoMemory());
        // No host: no proxy of that type, and nothing of it is printed.
        if (*host == '\0') continue;
        for (auto [which, value] : {std::pair{PROXY_INFO_HOST, host}, {PROXY_INFO_PORT, port}})
            if (auto why = ValueProblem(KeyName(type, which), value)) return why;
    }
    if (!on(PROXY_SETTING_AUTH_ENABLED)) return std::nullopt;
    for (int which : {PROXY_SETTING_USER, PROXY_SETTING_PWD}) {
        const char *text = VELKProxySettingAttrStrGet(setting.get(), which);
        if (text == nullptr) return std::string(NoMemory());
        if (auto why = ValueProblem(KeyName(-1, which), text)) return why;
    }
    return std::nullopt;
}

std::map<std::string, std::string> QueryValues() {
    std::map<std::string, std::string> values;
    for (const velkproxy_key &row : velkproxy_keys)
        if (row.kind == VELKPROXY_KEY_QUERY) values[row.name] = row.missing;
    ConfKV *list = ConfFile2List(nullptr);
    for (const ConfKV *kv = list; kv != nullptr; kv = kv->pNext)
        if (kv->szKey != nullptr && kv->szValue != nullptr && values.count(kv->szKey) != 0)
            values[kv->szKey] = kv->szValue;
    ConfListFree(list);
    return values;
}

}  // namespace velkcli
