// SPDX-License-Identifier: MIT
// VELKProxyCheckValue: whether a value can stand for its key, by the rules
// that every way into the configuration shares, in the words that the
// command's set prints; and VELKProxyKeysApply, which saves only values
// that those rules take.
#include <cstddef>
#include <cstdio>
#include <string_view>

#include "base/call_status.h"
#include "base/text_out.h"
#include "record/keys.h"
#include "record/keys_apply.h"
#include "record/value_rules.h"
#include "resolve/no_proxy_entry.h"
#include "velkproxy.h"

namespace velk::resolve {
namespace {

enum class Rule { kNone, kSwitch, kUser, kHost, kPort, kList };

struct KeyRule {
    Rule rule = Rule::kNone;
    bool secret = false;  // its value is never echoed
};

// The rule of the configuration key `key`; false for a key that it does
// not have.
bool FindRule(std::string_view key, KeyRule &out) noexcept {
    for (const record::SettingKey &row : record::kSettingKeys)
        if (key == row.key) {
            out.secret = row.secret;
            out.rule = row.flag != nullptr                  ? Rule::kSwitch
                       : row.selector == PROXY_SETTING_USER ? Rule::kUser
                                                            : Rule::kNone;
            return true;
        }
    for (const record::InfoKey &row : record::kInfoRows)
        if (key == row.key) {
            out.rule = row.selector == PROXY_INFO_HOST ? Rule::kHost : Rule::kPort;
            return true;
        }
    for (std::size_t i = 0; i < record::kQueryCount; ++i)
        if (key == record::kQueryKeys[i].key) {
            out.rule = i == static_cast<std::size_t>(record::QueryText::kNoProxy) ? Rule::kList
                                                                                  : Rule::kNone;
            return true;
        }
    return false;
}

// The first entry of a no_proxy list that the decision would pass over,
// into `entry`, and why; null when every one counts.
const char *ListProblem(std::string_view list, std::string_view &entry) noexcept {
    if (no_proxy::IsAll(list)) return nullptr;
    const char *why = nullptr;
    no_proxy::AnyText(list, [&](std::string_view text) {
        const no_proxy::Entry e = no_proxy::Classify(text);
        if (e.kind != no_proxy::Kind::kPort && e.kind != no_proxy::Kind::kBad) return false;
        why = e.why;
        entry = text;
        return true;
    });
    return why;
}

// A text of the configuration on one line: control characters as \r, \t
// or \xHH, so that a carriage return shows.
void PutShown(TextOut &out, std::string_view text) noexcept {
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\r') {
            out.Put("\\r");
        } else if (c == '\t') {
            out.Put("\\t");
        } else if (byte < ' ' || byte == 0x7f) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", byte);
            out.Put({hex, 4});
        } else {
            out.Put({&c, 1});
        }
    }
}

struct Refusal {
    std::string_view key, value, why;
    bool echo = true;    // the value is named; otherwise only its key
    bool entry = false;  // `value` is the list's entry
};

void WriteRefusal(TextOut &out, const Refusal &r) noexcept {
    if (!r.echo) {
        out.Put("the value of ");
        out.Put(r.key);
        out.Put(" ");
    } else {
        out.Put(r.key);
        out.Put(r.entry ? ": entry '" : ": '");
        PutShown(out, r.value);
        out.Put("' ");
    }
    out.Put(r.why);
}

// Why `value` cannot stand for `key`, or false when it can.
bool Refused(std::string_view key, const KeyRule &rule, std::string_view value,
             Refusal &out) noexcept {
    out = {key, value, {}, true, false};
    // A value over several lines is not echoed, nor a password.
    if (const char *why = record::LineProblem(value)) {
        out.why = why;
        out.echo = false;
        return true;
    }
    const char *why = nullptr;
    switch (rule.rule) {
        case Rule::kSwitch:
            why = record::SwitchProblem(value);
            break;
        case Rule::kUser:
            why = record::UserProblem(value);
            break;
        case Rule::kHost:
            why = record::HostProblem(value);
            break;
        case Rule::kPort:
            why = record::PortProblem(value);
            break;
        case Rule::kList:
            why = ListProblem(value, out.value);
            out.entry = true;
            break;
        case Rule::kNone:
            break;
    }
    if (why == nullptr) return false;
    out.why = why;
    out.echo = !rule.secret;
    return true;
}

// Whether a keyed save must refuse `value` for `key`: an unknown key, or a
// value that the rules refuse.  A switch is left to the save, which takes
// yes or no in any case and writes it in lower case, as the file then
// holds it.
bool SaveRefuses(const char *key, const char *value) noexcept {
    KeyRule rule;
    if (!FindRule(key, rule)) return true;
    if (rule.rule == Rule::kSwitch) rule.rule = Rule::kNone;
    Refusal refusal;
    return Refused(key, rule, value, refusal);
}

}  // namespace
}  // namespace velk::resolve

using namespace velk;

extern "C" VELKPROXY_API int VELKProxyKeysApply(const char *const *keys, const char *const *values,
                                                int count) noexcept {
    const CallScope call;
    if (keys == nullptr || values == nullptr || count <= 0) return FailWith(PROXY_ERR_PARAM);
    for (int i = 0; i < count; ++i)
        if (keys[i] == nullptr || values[i] == nullptr || resolve::SaveRefuses(keys[i], values[i]))
            return FailWith(PROXY_ERR_PARAM);
    return record::ApplyKeys(keys, values, count);
}

extern "C" VELKPROXY_API int VELKProxyCheckValue(const char *key, const char *value, char *buf,
                                                 int size) noexcept {
    const CallScope call;
    resolve::KeyRule rule;
    if (key == nullptr || value == nullptr || buf == nullptr || size <= 0 ||
        !resolve::FindRule(key, rule))
        return FailWith(PROXY_ERR_PARAM);
    resolve::Refusal refusal;
    if (!resolve::Refused(key, rule, value, refusal)) {
        buf[0] = '\0';
        return 0;
    }
    return WriteWhole(
        buf, size, [&](TextOut &out) { resolve::WriteRefusal(out, refusal); }, 1);
}
