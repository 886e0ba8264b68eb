// The two records' keys as the library uses them, all taken from the rows of
// key_table.def: the loads pick these keys, the saves write them in the
// rows' order and pass them over when they carry the other keys across.
#ifndef VELKPROXY_RECORD_KEYS_H
#define VELKPROXY_RECORD_KEYS_H

#include <array>
#include <cstddef>
#include <string_view>

#include "velkproxy.h"

namespace velk::record {

// The switch texts as the saves write them; a load takes only "yes", in any
// case, as on.
inline constexpr const char kOn[] = "yes";
inline constexpr const char kOff[] = "no";

// One key of the policy record: a switch (`flag` set) or a text (`text`).
struct SettingKey {
    int selector = 0;
    const char *key = nullptr;
    int VELK_PROXY_SETTING::*flag = nullptr;
    char *VELK_PROXY_SETTING::*text = nullptr;
    const char *missing = "";  // stands in for a missing key at loading
    bool secret = false;       // its value must never reach the log
};

// In the order a save writes them.
inline constexpr SettingKey kSettingKeys[] = {
#define VELK_SETTING_SWITCH(selector, key, field, missing) \
    {selector, key, &VELK_PROXY_SETTING::field, nullptr, missing, false},
#define VELK_SETTING_TEXT(selector, key, field) \
    {selector, key, nullptr, &VELK_PROXY_SETTING::field, "", false},
#define VELK_SETTING_SECRET(selector, key, field) \
    {selector, key, nullptr, &VELK_PROXY_SETTING::field, "", true},
#include "record/key_table.def"
};

// One text of the server record of one proxy type.
struct InfoKey {
    int type = 0;
    int selector = 0;
    const char *key = nullptr;
    char *VELK_PROXY_INFO::*field = nullptr;
    const char *missing = "";  // stands in for a missing key at loading
};

inline constexpr InfoKey kInfoRows[] = {
#define VELK_INFO_TEXT(type, selector, key, field, missing) \
    {type, selector, key, &VELK_PROXY_INFO::field, missing},
#include "record/key_table.def"
};

namespace detail {

// The rows of one kind by selector; every selector of 0 .. N-1 once.
template <std::size_t N>
constexpr std::array<SettingKey, N> SettingBySelector(bool switches) {
    std::array<SettingKey, N> out{};
    std::array<int, N> seen{};
    for (const SettingKey &row : kSettingKeys) {
        if ((row.flag != nullptr) != switches) continue;
        out.at(static_cast<std::size_t>(row.selector)) = row;
        ++seen.at(static_cast<std::size_t>(row.selector));
    }
    for (int n : seen)
        if (n != 1) throw "a selector without exactly one row";
    return out;
}

// Indexed by type, then by selector; each type's rows in selector order.
constexpr std::array<std::array<InfoKey, 2>, 2> InfoByType() {
    std::array<std::array<InfoKey, 2>, 2> out{};
    std::array<std::size_t, 2> next{};
    for (const InfoKey &row : kInfoRows) {
        const auto type = static_cast<std::size_t>(row.type);
        if (row.selector != static_cast<int>(next.at(type))) throw "rows out of selector order";
        out.at(type).at(next[type]++) = row;
    }
    if (next[0] != 2 || next[1] != 2) throw "a type without its two rows";
    return out;
}

constexpr const char *SecretKey() {
    const char *found = nullptr;
    for (const SettingKey &row : kSettingKeys)
        if (row.secret) {
            if (found != nullptr) throw "more than one secret";
            found = row.key;
        }
    if (found == nullptr) throw "no secret";
    return found;
}

}  // namespace detail

// Indexed by the switch selectors PROXY_SETTING_ENABLED .. _AUTH_ENABLED.
inline constexpr std::array<SettingKey, 4> kSettingSwitches = detail::SettingBySelector<4>(true);
// Indexed by the text selectors PROXY_SETTING_USER and PROXY_SETTING_PWD.
inline constexpr std::array<SettingKey, 2> kSettingTexts = detail::SettingBySelector<2>(false);
static_assert(std::size(kSettingKeys) == kSettingSwitches.size() + kSettingTexts.size());

// The password's key: its value must never reach the log.
inline constexpr std::string_view kPasswordKey = detail::SecretKey();

// Indexed by PROXY_TYPE_HTTP and PROXY_TYPE_HTTPS, then by PROXY_INFO_HOST
// and PROXY_INFO_PORT, which is also a save's order.  The port's `missing`
// also stands in for an empty port text in the address query.
inline constexpr std::array<std::array<InfoKey, 2>, 2> kInfoKeys = detail::InfoByType();

// The server record's texts, indexed by PROXY_INFO_HOST and PROXY_INFO_PORT.
inline constexpr std::array<char * VELK_PROXY_INFO::*, 2> kInfoFields = {
    kInfoKeys[0][0].field,
    kInfoKeys[0][1].field,
};
static_assert(kInfoKeys[1][0].field == kInfoFields[0] && kInfoKeys[1][1].field == kInfoFields[1]);

inline constexpr bool IsInfoType(int type) noexcept {
    return type == PROXY_TYPE_HTTP || type == PROXY_TYPE_HTTPS;
}

}  // namespace velk::record

#endif
