// SPDX-License-Identifier: MIT
#include "keys.h"

#include <vector>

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
