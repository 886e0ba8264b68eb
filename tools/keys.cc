#include "keys.h"

#include <vector>

#include "velkproxy_key_table.h"

namespace velkcli {
namespace {

KeyKind KindOf(const velkproxy_key &row) {
    if (row.kind == VELKPROXY_KEY_SWITCH) return KeyKind::kSwitch;
    return row.type < 0 ? KeyKind::kPolicyText : KeyKind::kServerText;
}

// The library's rows in show's order: each kind in turn, the rows of a kind
// in the table's order.  A key that only the queries read is in no record,
// which is all that show, get and set reach.
std::vector<Key> Ordered() {
    std::vector<Key> keys;
    for (KeyKind kind : {KeyKind::kSwitch, KeyKind::kPolicyText, KeyKind::kServerText})
        for (const velkproxy_key &row : velkproxy_keys)
            if (row.kind != VELKPROXY_KEY_QUERY && KindOf(row) == kind)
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

}  // namespace velkcli
