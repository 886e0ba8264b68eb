// SPDX-License-Identifier: MIT
// The records against the library's key table, row by row: what a load
// gives for each key, the selector ranges, and each save's lines.  Every
// other test takes the table's shapes from records.h.
#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixture.h"
#include "records.h"
#include "sandbox.h"
#include "velkproxy.h"
#include "velkproxy_key_table.h"

namespace {

bool InRecord(const velkproxy_key &row) {
    return row.kind != VELKPROXY_KEY_QUERY;
}

// A value that differs from the row's missing text, so that a load shows
// where it came from.
std::string LineValue(const velkproxy_key &row) {
    if (row.kind == VELKPROXY_KEY_SWITCH) return std::string(row.missing) == "yes" ? "no" : "yes";
    return std::string("v-") + row.name;
}

// The row's value as its record loads it now, a switch as "yes" or "no".
std::string Loaded(const velkproxy_key &row) {
    if (row.type >= 0) {
        Info rec(VELKProxyInfoInit(row.type));
        if (!rec) return "(no record)";
        const char *text = VELKProxyInfoAttrGet(rec.get(), row.selector);
        return text == nullptr ? "(null)" : text;
    }
    Setting rec(VELKProxySettingInit());
    if (!rec) return "(no record)";
    if (row.kind == VELKPROXY_KEY_SWITCH) {
        int on = -1;
        if (VELKProxySettingAttrBoolGet(rec.get(), row.selector, &on) != 0) return "(refused)";
        return on != 0 ? "yes" : "no";
    }
    const char *text = VELKProxySettingAttrStrGet(rec.get(), row.selector);
    return text == nullptr ? "(null)" : text;
}

class KeyTable : public SandboxTest {
protected:
    // A new configuration, which the next load reads rather than the cache.
    static void Configure(const std::string &text) {
        WriteConf(text);
        sandbox::RemoveAll(kCache);
    }
};

// A configuration of one key: that row loads its line's value, every other
// row its missing text; a key that only the queries read reaches no record.
TEST_F(KeyTable, EachKeyLoadsIntoItsOwnSelectorAlone) {
    for (const velkproxy_key &only : velkproxy_keys) {
        SCOPED_TRACE(only.name);
        Configure(std::string(only.name) + "=" + LineValue(only) + "\n");
        for (const velkproxy_key &row : velkproxy_keys) {
            if (!InRecord(row)) continue;
            SCOPED_TRACE(row.name);
            EXPECT_EQ(Loaded(row), &row == &only ? LineValue(row) : std::string(row.missing));
        }
    }
}

// The one place that spells the keys out: the other tests build their
// expected texts from the table, so that a new key changes only this one,
// and a row moved or renamed here changes what every save writes.
TEST(KeyRows, AreTheConfigurationsKeysInSaveOrder) {
    // name, kind, selector, type (-1 the policy, then PROXY_TYPE_*), missing
    const char *const want =
        "proxy_user text 0 -1 ''\n"
        "proxy_pwd secret 1 -1 ''\n"
        "proxy_enabled switch 0 -1 'no'\n"
        "adv_enabled switch 1 -1 'no'\n"
        "bypass_enabled switch 2 -1 'yes'\n"
        "auth_enabled switch 3 -1 'no'\n"
        "http_host text 0 0 ''\n"
        "http_port text 1 0 '80'\n"
        "https_host text 0 1 ''\n"
        "https_port text 1 1 '443'\n"
        "no_proxy query -1 -1 ''\n";
    const char *const kinds[] = {"switch", "text", "secret", "query"};
    std::string rows;
    for (const velkproxy_key &row : velkproxy_keys)
        rows += std::string(row.name) + " " + kinds[row.kind] + " " + std::to_string(row.selector) +
                " " + std::to_string(row.type) + " '" + row.missing + "'\n";
    EXPECT_EQ(rows, want);
}

TEST_F(KeyTable, SelectorsAndTypesPastTheRowsAreRefused) {
    Setting policy(VELKProxySettingInit());
    ASSERT_NE(policy, nullptr);
    int on = 12345;
    for (int which : {static_cast<int>(kSwitchCount), -1, INT_MAX}) {
        EXPECT_EQ(VELKProxySettingAttrBoolGet(policy.get(), which, &on), -1) << which;
        EXPECT_EQ(VELKProxySettingAttrBoolSet(policy.get(), which, 1), -1) << which;
    }
    EXPECT_EQ(on, 12345);
    for (int which : {static_cast<int>(kSettingTextCount), -1, INT_MAX}) {
        EXPECT_EQ(VELKProxySettingAttrStrGet(policy.get(), which), nullptr) << which;
        EXPECT_EQ(VELKProxySettingAttrStrSet(policy.get(), which, "x"), -1) << which;
    }
    for (int type = 0; type < kServerTypeCount; ++type) {
        Info server(VELKProxyInfoInit(type));
        ASSERT_NE(server, nullptr) << type;
        EXPECT_EQ(VELKProxyInfoAttrGet(server.get(), static_cast<int>(kServerTextCount)), nullptr);
        EXPECT_EQ(VELKProxyInfoAttrSet(server.get(), static_cast<int>(kServerTextCount), "x"), -1);
    }
    EXPECT_EQ(VELKProxyInfoInit(kServerTypeCount), nullptr);
    Info server = HandMadeInfo("h", "1");
    EXPECT_EQ(VELKProxyInfoApply(kServerTypeCount, server.get()), -1);
}

// A save writes its record's rows in the table's order, then every other
// line in file order, a query's key among them.
TEST_F(KeyTable, EachSaveWritesItsRowsInTheTablesOrderAndCarriesTheRest) {
    // Every key, in the reverse of the table's order, around a foreign one.
    std::string conf = "foreign=1\n";
    for (std::size_t i = VELKPROXY_KEY_COUNT; i-- > 0;)
        conf += std::string(velkproxy_keys[i].name) + "=" + LineValue(velkproxy_keys[i]) + "\n";
    std::vector<std::string> conf_lines;
    for (std::size_t at = 0, end; (end = conf.find('\n', at)) != std::string::npos; at = end + 1)
        conf_lines.push_back(conf.substr(at, end - at + 1));

    // type -1: the policy record's save.
    for (int type = -1; type < kServerTypeCount; ++type) {
        SCOPED_TRACE(type);
        Configure(conf);
        std::vector<std::string> own;
        for (const velkproxy_key &row : velkproxy_keys)
            if (InRecord(row) && row.type == type)
                own.push_back(std::string(row.name) + "=" + LineValue(row) + "\n");
        std::string want;
        for (const std::string &line : own) want += line;
        for (const std::string &line : conf_lines)
            if (std::find(own.begin(), own.end(), line) == own.end()) want += line;
        if (type < 0) {
            Setting rec(VELKProxySettingInit());
            ASSERT_NE(rec, nullptr);
            ASSERT_EQ(VELKProxySettingApply(rec.get()), 0);
        } else {
            Info rec(VELKProxyInfoInit(type));
            ASSERT_NE(rec, nullptr);
            ASSERT_EQ(VELKProxyInfoApply(type, rec.get()), 0);
        }
        EXPECT_EQ(sandbox::ReadFile(kConf), want);
    }
}

}  // namespace
