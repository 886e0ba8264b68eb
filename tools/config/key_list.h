// SPDX-License-Identifier: MIT
// The configuration keys that show, get and set know, from the library's
// own key table, in the order that show prints them: the policy's switches,
// its texts, the servers' keys, then the keys that only the queries read.
#ifndef VELKPROXY_TOOLS_KEY_LIST_H
#define VELKPROXY_TOOLS_KEY_LIST_H

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velkcli {

enum class KeyKind { kSwitch, kPolicyText, kServerText, kQueryText };

struct Key {
    const char *name;
    KeyKind kind;
    int which;    // selector within its record; -1 for a query text
    int type;     // proxy type of a server key
    bool secret;  // never shown unless asked for
};

std::span<const Key> AllKeys();

// The key of that exact name, or null.
const Key *FindKey(std::string_view name);

// Why `value` cannot work for the key `key`, in set's words ("proxy_user:
// 'al:ice' holds a colon"), from the library's value rules, which every
// way in shares; nothing when it can.
std::optional<std::string> ValueProblem(const char *key, const char *value);

// The keys that only the queries read, each with its value as the library
// reads it: the last line of the key, the row's missing text without one.
std::map<std::string, std::string> QueryValues();

}  // namespace velkcli

#endif
