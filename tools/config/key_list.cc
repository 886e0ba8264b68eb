// SPDX-License-Identifier: MIT
#include "config/key_list.h"

#include <cstring>
#include <vector>

#include "cli/decision_handle.h"
#include "cli/fd_and_records.h"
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

}  // namespace

std::map<std::string, std::string> QueryValues() {
    ConfList list(ConfFile2List(nullptr));
    std::map<std::string, std::string> values;
    for (const velkproxy_key &row : velkproxy_keys)
        if (row.kind == VELKPROXY_KEY_QUERY) values[row.name] = LoadedValue(list.get(), row);
    return values;
}

}  // namespace velkcli
