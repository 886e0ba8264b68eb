// The library's two records for the tests: held by owners that release them
// through the library (and check its result), made by its loads or by hand,
// and read out whole for one comparison.
#ifndef VELKPROXY_TESTS_RECORDS_H
#define VELKPROXY_TESTS_RECORDS_H

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "velkproxy.h"

struct SettingFree {
    void operator()(VELK_PROXY_SETTING *rec) const { EXPECT_EQ(VELKProxySettingFree(rec), 0); }
};
using Setting = std::unique_ptr<VELK_PROXY_SETTING, SettingFree>;

struct InfoFree {
    void operator()(VELK_PROXY_INFO *rec) const { EXPECT_EQ(VELKProxyInfoFree(rec), 0); }
};
using Info = std::unique_ptr<VELK_PROXY_INFO, InfoFree>;

// A copy from the C allocator, as the library keeps a record's texts.
inline char *Text(const char *text) {
    char *copy = static_cast<char *>(std::malloc(std::strlen(text) + 1));
    return copy == nullptr ? nullptr : std::strcpy(copy, text);
}

// Records built by hand, so that making one reads no configuration.
inline Setting HandMadeSetting(const char *user, const char *pwd, std::array<int, 4> switches) {
    Setting rec(static_cast<VELK_PROXY_SETTING *>(std::calloc(1, sizeof(VELK_PROXY_SETTING))));
    rec->szUser = Text(user);
    rec->szPwd = Text(pwd);
    rec->blProxyEnabled = switches[0];
    rec->blAdvEnabled = switches[1];
    rec->blBypassEnabled = switches[2];
    rec->blAuthEnabled = switches[3];
    return rec;
}

inline Info HandMadeInfo(const char *host, const char *port) {
    Info rec(static_cast<VELK_PROXY_INFO *>(std::calloc(1, sizeof(VELK_PROXY_INFO))));
    rec->szHost = Text(host);
    rec->szPort = Text(port);
    return rec;
}

// A policy record as loaded, then given these values through its setters.
inline Setting MakeSetting(const std::string &user, const std::string &pwd,
                           std::array<int, 4> switches) {
    Setting rec(VELKProxySettingInit());
    EXPECT_NE(rec, nullptr);
    if (!rec) return rec;
    EXPECT_EQ(VELKProxySettingAttrStrSet(rec.get(), PROXY_SETTING_USER, user.c_str()), 0);
    EXPECT_EQ(VELKProxySettingAttrStrSet(rec.get(), PROXY_SETTING_PWD, pwd.c_str()), 0);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(VELKProxySettingAttrBoolSet(rec.get(), i, switches[i]), 0);
    return rec;
}

// A server record as loaded for `type`, then given these values.
inline Info MakeInfo(int type, const std::string &host, const std::string &port) {
    Info rec(VELKProxyInfoInit(type));
    EXPECT_NE(rec, nullptr);
    if (!rec) return rec;
    EXPECT_EQ(VELKProxyInfoAttrSet(rec.get(), PROXY_INFO_HOST, host.c_str()), 0);
    EXPECT_EQ(VELKProxyInfoAttrSet(rec.get(), PROXY_INFO_PORT, port.c_str()), 0);
    return rec;
}

// Everything a record holds, compared in one check; a null text is nullopt.
struct PolicyValues {
    int proxy, adv, bypass, auth;
    std::optional<std::string> user, pwd;
    bool operator==(const PolicyValues &) const = default;
};

struct ServerValues {
    std::optional<std::string> host, port;
    bool operator==(const ServerValues &) const = default;
};

inline std::optional<std::string> TextOf(const char *text) {
    return text == nullptr ? std::nullopt : std::optional<std::string>(text);
}

inline PolicyValues ValuesOf(const VELK_PROXY_SETTING &rec) {
    return {rec.blProxyEnabled, rec.blAdvEnabled,   rec.blBypassEnabled,
            rec.blAuthEnabled,  TextOf(rec.szUser), TextOf(rec.szPwd)};
}

inline ServerValues ValuesOf(const VELK_PROXY_INFO &rec) {
    return {TextOf(rec.szHost), TextOf(rec.szPort)};
}

inline std::ostream &operator<<(std::ostream &os, const PolicyValues &v) {
    return os << "switches " << v.proxy << " " << v.adv << " " << v.bypass << " " << v.auth
              << ", user " << ::testing::PrintToString(v.user) << ", password "
              << ::testing::PrintToString(v.pwd);
}

inline std::ostream &operator<<(std::ostream &os, const ServerValues &v) {
    return os << "host " << ::testing::PrintToString(v.host) << ", port "
              << ::testing::PrintToString(v.port);
}

#endif
