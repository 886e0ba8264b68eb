// SPDX-License-Identifier: MIT
// The configuration's keys as the library uses them, all taken from the rows
// of key_table.def: the loads pick these keys, the saves write them in the
// rows' order and pass them over when they carry the other keys across.
// Every count and selector range below is the rows'; the checks at the end
// refuse to compile a table that the public records do not match.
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

// The keys that only the queries read, by the rows' names; kCount is their
// number.
enum class QueryText : std::size_t {
#define VELK_QUERY_TEXT(name, key, missing) name,
#include "record/key_table.def"
    kCount
};

struct QueryKey {
    const char *key = nullptr;
    const char *missing = "";  // stands in for a missing key
};

inline constexpr std::size_t kQueryCount = static_cast<std::size_t>(QueryText::kCount);

// Indexed by QueryText.
inline constexpr std::array<QueryKey, kQueryCount> kQueryKeys = {{
#define VELK_QUERY_TEXT(name, key, missing) {key, missing},
#include "record/key_table.def"
}};

namespace detail {

constexpr std::size_t CountSettingRows(bool switches) {
    std::size_t n = 0;
    for (const SettingKey &row : kSettingKeys) n += (row.flag != nullptr) == switches ? 1 : 0;
    return n;
}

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

// One past the largest type or selector of the server rows.
constexpr std::size_t InfoRange(int InfoKey::*what) {
    std::size_t n = 0;
    for (const InfoKey &row : kInfoRows) {
        if (row.*what < 0) throw "a negative type or selector";
        if (static_cast<std::size_t>(row.*what) >= n) n = static_cast<std::size_t>(row.*what) + 1;
    }
    return n;
}

// Indexed by type, then by selector; each type's rows in selector order,
// and every type with the same fields by selector.
template <std::size_t Types, std::size_t Texts>
constexpr std::array<std::array<InfoKey, Texts>, Types> InfoByType() {
    std::array<std::array<InfoKey, Texts>, Types> out{};
    std::array<std::size_t, Types> next{};
    for (const InfoKey &row : kInfoRows) {
        const auto type = static_cast<std::size_t>(row.type);
        if (row.selector != static_cast<int>(next.at(type))) throw "rows out of selector order";
        out.at(type).at(next[type]++) = row;
    }
    for (std::size_t type = 0; type < Types; ++type) {
        if (next[type] != Texts) throw "a type without a row for every selector";
        for (std::size_t which = 0; which < Texts; ++which)
            if (out[type][which].field != out[0][which].field) throw "types differ in fields";
    }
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

inline constexpr std::size_t kSwitchCount = detail::CountSettingRows(true);
inline constexpr std::size_t kSettingTextCount = detail::CountSettingRows(false);
// Indexed by the switch selectors PROXY_SETTING_ENABLED ...
inline constexpr std::array<SettingKey, kSwitchCount> kSettingSwitches =
    detail::SettingBySelector<kSwitchCount>(true);
// Indexed by the text selectors PROXY_SETTING_USER ...
inline constexpr std::array<SettingKey, kSettingTextCount> kSettingTexts =
    detail::SettingBySelector<kSettingTextCount>(false);

// The password's key: its value must never reach the log.
inline constexpr std::string_view kPasswordKey = detail::SecretKey();

// The proxy types PROXY_TYPE_HTTP ... and the server record's selectors
// PROXY_INFO_HOST ...
inline constexpr std::size_t kInfoTypeCount = detail::InfoRange(&InfoKey::type);
inline constexpr std::size_t kInfoTextCount = detail::InfoRange(&InfoKey::selector);

// Indexed by type, then by selector, which is also a save's order.  The
// port's `missing` also stands in for an empty port text in the address
// query.
inline constexpr std::array<std::array<InfoKey, kInfoTextCount>, kInfoTypeCount> kInfoKeys =
    detail::InfoByType<kInfoTypeCount, kInfoTextCount>();

// The server record's texts by selector, the same for every type.
inline constexpr std::array<char * VELK_PROXY_INFO::*, kInfoTextCount> kInfoFields = [] {
    std::array<char * VELK_PROXY_INFO::*, kInfoTextCount> out{};
    for (std::size_t which = 0; which < kInfoTextCount; ++which)
        out[which] = kInfoKeys[0][which].field;
    return out;
}();

inline constexpr bool IsInfoType(int type) noexcept {
    return type >= 0 && static_cast<std::size_t>(type) < kInfoTypeCount;
}

namespace detail {

// A stand-in for any member in a brace list, to count a record's members.
struct AnyMember {
    template <class T>
    operator T() const noexcept;
};

template <class Record, class... Members>
constexpr std::size_t MemberCount() {
    if constexpr (requires { Record{Members{}..., AnyMember{}}; })
        return MemberCount<Record, Members..., AnyMember>();
    else
        return sizeof...(Members);
}

template <class Member, std::size_t N>
constexpr bool Distinct(const std::array<Member, N> &members) {
    for (std::size_t i = 0; i < N; ++i)
        for (std::size_t j = i + 1; j < N; ++j)
            if (members[i] == members[j]) return false;
    return true;
}

template <std::size_t N>
constexpr std::array<int VELK_PROXY_SETTING::*, N> Flags(const std::array<SettingKey, N> &rows) {
    std::array<int VELK_PROXY_SETTING::*, N> out{};
    for (std::size_t i = 0; i < N; ++i) out[i] = rows[i].flag;
    return out;
}

template <std::size_t N>
constexpr std::array<char * VELK_PROXY_SETTING::*, N> Texts(const std::array<SettingKey, N> &rows) {
    std::array<char * VELK_PROXY_SETTING::*, N> out{};
    for (std::size_t i = 0; i < N; ++i) out[i] = rows[i].text;
    return out;
}

constexpr bool KeysDistinct() {
    std::array<std::string_view, std::size(kSettingKeys) + std::size(kInfoRows) + kQueryCount>
        keys{};
    std::size_t n = 0;
    for (const SettingKey &row : kSettingKeys) keys[n++] = row.key;
    for (const InfoKey &row : kInfoRows) keys[n++] = row.key;
    for (const QueryKey &row : kQueryKeys) keys[n++] = row.key;
    return Distinct(keys);
}

}  // namespace detail

// Each member of a public record is the field of exactly one row: a member
// without a row, or two rows on one member, does not compile.
static_assert(detail::MemberCount<VELK_PROXY_SETTING>() == std::size(kSettingKeys),
              "every member of VELK_PROXY_SETTING needs its row, and every row its member");
static_assert(detail::Distinct(detail::Flags(kSettingSwitches)) &&
                  detail::Distinct(detail::Texts(kSettingTexts)),
              "two policy rows on one member");
static_assert(detail::MemberCount<VELK_PROXY_INFO>() == kInfoTextCount,
              "every member of VELK_PROXY_INFO needs its rows, and every row its member");
static_assert(detail::Distinct(kInfoFields), "two server rows on one member");
static_assert(detail::KeysDistinct(), "a key in two rows");

}  // namespace velk::record

#endif
