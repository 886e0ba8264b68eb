// SPDX-License-Identifier: MIT
#include "config/key_list.h"

#include <strings.h>

#include <cstring>
#include <vector>

#include "cli/fd_and_records.h"
#include "cli/output.h"
#include "cli/reads.h"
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

// The value of `row`'s key in `list` as a load reads it: the key's last
// line wins, a missing key gives the row's default.
const char *LoadedValue(const ConfKV *list, const velkproxy_key &row) {
    const char *found = row.missing;
    for (const ConfKV *kv = list; kv != nullptr; kv = kv->pNext)
        if (kv->szKey != nullptr && kv->szValue != nullptr && std::strcmp(kv->szKey, row.name) == 0)
            found = kv->szValue;
    return found;
}

// The row of the key table for a selector of a record (`type` -1 for the
// policy's), a switch or a text.
const velkproxy_key *Row(int type, int which, bool is_switch) {
    for (const velkproxy_key &row : velkproxy_keys)
        if (row.type == type && row.selector == which && row.kind != VELKPROXY_KEY_QUERY &&
            (row.kind == VELKPROXY_KEY_SWITCH) == is_switch)
            return &row;
    return nullptr;
}

}  // namespace

std::optional<std::string> RouteValueProblem() {
    // One reading for every value a route is built from.
    ConfList list(ConfFile2List(nullptr));
    if (VELKProxyLastStatus() == PROXY_ERR_NO_STORAGE) return std::string(NoMemory());
    auto value = [&](const velkproxy_key *row) { return LoadedValue(list.get(), *row); };
    auto on = [&](int which) { return ::strcasecmp(value(Row(-1, which, true)), "yes") == 0; };
    if (!on(PROXY_SETTING_ENABLED)) return std::nullopt;
    // The library's choice of server: the HTTP proxy for every type unless
    // the HTTPS proxy has a record of its own.
    std::vector<int> types = {PROXY_TYPE_HTTP};
    if (on(PROXY_SETTING_ADV_ENABLED)) types.push_back(PROXY_TYPE_HTTPS);
    for (int type : types) {
        const velkproxy_key *host = Row(type, PROXY_INFO_HOST, false);
        // No host: no proxy of that type, and nothing of it is printed.
        if (*value(host) == '\0') continue;
        for (const velkproxy_key *row : {host, Row(type, PROXY_INFO_PORT, false)})
            if (auto why = ValueProblem(row->name, value(row))) return why;
    }
    if (!on(PROXY_SETTING_AUTH_ENABLED)) return std::nullopt;
    for (int which : {PROXY_SETTING_USER, PROXY_SETTING_PWD}) {
        const velkproxy_key *row = Row(-1, which, false);
        if (auto why = ValueProblem(row->name, value(row))) return why;
    }
    return std::nullopt;
}

std::map<std::string, std::string> QueryValues() {
    ConfList list(ConfFile2List(nullptr));
    std::map<std::string, std::string> values;
    for (const velkproxy_key &row : velkproxy_keys)
        if (row.kind == VELKPROXY_KEY_QUERY) values[row.name] = LoadedValue(list.get(), row);
    return values;
}

}  // namespace velkcli
