// SPDX-License-Identifier: MIT
// The library's two records for the tests: held by owners that release them
// through the library (and check its result), made by its loads or by hand,
// and read out whole for one comparison, all in the shapes of the library's
// key table.
#ifndef VELKPROXY_TESTS_RECORDS_H
#define VELKPROXY_TESTS_RECORDS_H

#include <array>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "velkproxy.h"
#include "velkproxy_key_table.h"

struct SettingFree {
    void operator()(VELK_PROXY_SETTING *rec) const { EXPECT_EQ(VELKProxySettingFree(rec), 0); }
};
using Setting = std::unique_ptr<VELK_PROXY_SETTING, SettingFree>;

struct InfoFree {
    void operator()(VELK_PROXY_INFO *rec) const { EXPECT_EQ(VELKProxyInfoFree(rec), 0); }
};
using Info = std::unique_ptr<VELK_PROXY_INFO, InfoFree>;

// The records' shapes as the library's key table has them.
inline constexpr std::size_t kSwitchCount = VELKPROXY_SWITCH_COUNT;
inline constexpr std::size_t kSettingTextCount = VELKPROXY_SETTING_TEXT_COUNT;
inline constexpr std::size_t kServerTextCount = VELKPROXY_SERVER_TEXT_COUNT;
inline constexpr int kServerTypeCount = VELKPROXY_SERVER_TYPE_COUNT;  // PROXY_TYPE_HTTP ...
using Switches = std::array<int, kSwitchCount>;                       // by switch selector

// The table's key of a selector of one kind (a server's of PROXY_TYPE_HTTP).
inline const char *KeyName(velkproxy_key_kind kind, int type, std::size_t which) {
    for (const velkproxy_key &row : velkproxy_keys)
        if ((row.kind == kind ||
             (kind == VELKPROXY_KEY_TEXT && row.kind == VELKPROXY_KEY_SECRET)) &&
            row.type == type && row.selector == static_cast<int>(which))
            return row.name;
    return "?";
}

// Gives a record these values through its setters.
inline void SetValues(VELK_PROXY_SETTING *rec, const char *user, const char *pwd,
                      const Switches &switches) {
    EXPECT_EQ(VELKProxySettingAttrStrSet(rec, PROXY_SETTING_USER, user), 0);
    EXPECT_EQ(VELKProxySettingAttrStrSet(rec, PROXY_SETTING_PWD, pwd), 0);
    for (std::size_t i = 0; i < switches.size(); ++i)
        EXPECT_EQ(VELKProxySettingAttrBoolSet(rec, static_cast<int>(i), switches[i]), 0);
}
inline void SetValues(VELK_PROXY_INFO *rec, const char *host, const char *port) {
    EXPECT_EQ(VELKProxyInfoAttrSet(rec, PROXY_INFO_HOST, host), 0);
    EXPECT_EQ(VELKProxyInfoAttrSet(rec, PROXY_INFO_PORT, port), 0);
}

// Records built by hand, so that making one reads no configuration.
inline Setting HandMadeSetting(const char *user, const char *pwd, Switches switches) {
    Setting rec(static_cast<VELK_PROXY_SETTING *>(std::calloc(1, sizeof(VELK_PROXY_SETTING))));
    SetValues(rec.get(), user, pwd, switches);
    return rec;
}

inline Info HandMadeInfo(const char *host, const char *port) {
    Info rec(static_cast<VELK_PROXY_INFO *>(std::calloc(1, sizeof(VELK_PROXY_INFO))));
    SetValues(rec.get(), host, port);
    return rec;
}

// A policy record as loaded, then given these values.
inline Setting MakeSetting(const std::string &user, const std::string &pwd, Switches switches) {
    Setting rec(VELKProxySettingInit());
    EXPECT_NE(rec, nullptr);
    if (rec) SetValues(rec.get(), user.c_str(), pwd.c_str(), switches);
    return rec;
}

// A server record as loaded for `type`, then given these values.
inline Info MakeInfo(int type, const std::string &host, const std::string &port) {
    Info rec(VELKProxyInfoInit(type));
    EXPECT_NE(rec, nullptr);
    if (rec) SetValues(rec.get(), host.c_str(), port.c_str());
    return rec;
}

// Everything a record holds by selector, compared in one check; a null text
// is nullopt.  Written {{switches...}, {texts...}} and {texts...}: a switch
// left out is 0.
using MaybeText = std::optional<std::string>;
struct PolicyValues {
    Switches switches;
    std::array<MaybeText, kSettingTextCount> texts;
    bool operator==(const PolicyValues &) const = default;
};

struct ServerValues {
    std::array<MaybeText, kServerTextCount> texts;
    bool operator==(const ServerValues &) const = default;
};

// What a load of an empty configuration gives: each row's missing text.
inline PolicyValues TableDefaults() {
    PolicyValues v{};
    for (const velkproxy_key &row : velkproxy_keys) {
        if (row.type >= 0 || row.kind == VELKPROXY_KEY_QUERY) continue;
        const auto at = static_cast<std::size_t>(row.selector);
        if (row.kind == VELKPROXY_KEY_SWITCH)
            v.switches[at] = std::string(row.missing) == "yes" ? 1 : 0;
        else
            v.texts[at] = row.missing;
    }
    return v;
}

inline MaybeText TextOf(const char *text) {
    return text == nullptr ? std::nullopt : MaybeText(text);
}

// Read through the getters: a record's members are the library's business.
inline PolicyValues ValuesOf(const VELK_PROXY_SETTING &rec) {
    auto *r = const_cast<VELK_PROXY_SETTING *>(&rec);
    PolicyValues v{};
    for (std::size_t i = 0; i < kSwitchCount; ++i)
        EXPECT_EQ(VELKProxySettingAttrBoolGet(r, static_cast<int>(i), &v.switches[i]), 0);
    for (std::size_t i = 0; i < kSettingTextCount; ++i)
        v.texts[i] = TextOf(VELKProxySettingAttrStrGet(r, static_cast<int>(i)));
    return v;
}

inline ServerValues ValuesOf(const VELK_PROXY_INFO &rec) {
    auto *r = const_cast<VELK_PROXY_INFO *>(&rec);
    ServerValues v{};
    for (std::size_t i = 0; i < kServerTextCount; ++i)
        v.texts[i] = TextOf(VELKProxyInfoAttrGet(r, static_cast<int>(i)));
    return v;
}

inline std::ostream &operator<<(std::ostream &os, const PolicyValues &v) {
    for (std::size_t i = 0; i < kSwitchCount; ++i)
        os << KeyName(VELKPROXY_KEY_SWITCH, -1, i) << " " << v.switches[i] << ", ";
    for (std::size_t i = 0; i < kSettingTextCount; ++i)
        os << (i == 0 ? "" : ", ") << KeyName(VELKPROXY_KEY_TEXT, -1, i) << " "
           << ::testing::PrintToString(v.texts[i]);
    return os;
}

inline std::ostream &operator<<(std::ostream &os, const ServerValues &v) {
    for (std::size_t i = 0; i < kServerTextCount; ++i)
        os << (i == 0 ? "" : ", ") << KeyName(VELKPROXY_KEY_TEXT, PROXY_TYPE_HTTP, i) << " "
           << ::testing::PrintToString(v.texts[i]);
    return os;
}

#endif
