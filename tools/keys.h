// The configuration keys that show, get and set know, from the library's
// own key table, in the order that show prints them: the policy's switches,
// its texts, then the servers' keys.
#ifndef VELKPROXY_TOOLS_KEYS_H
#define VELKPROXY_TOOLS_KEYS_H

#include <span>
#include <string>
#include <string_view>

namespace velkcli {

enum class KeyKind { kSwitch, kPolicyText, kServerText };

struct Key {
    const char *name;
    KeyKind kind;
    int which;    // selector within its record
    int type;     // proxy type of a server key
    bool secret;  // never shown unless asked for
};

std::span<const Key> AllKeys();

// The key of that exact name, or null.
const Key *FindKey(std::string_view name);

// Why `value` cannot work for `key`, as set refuses it, or null.  Defined
// with set; check asks it of the file's lines.
const char *ValueProblem(const Key &key, const std::string &value);

}  // namespace velkcli

#endif
