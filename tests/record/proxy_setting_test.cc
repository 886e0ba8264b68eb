// SPDX-License-Identifier: MIT
#include <climits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixture.h"
#include "records.h"
#include "velkproxy.h"

namespace {

// Checks how the policy record is built from configuration text and how it behaves once loaded.
// The first fixture loads records from written, missing and unreadable files and through the
// cache. The second loads one known record in its SetUp, and its tests then work on that record
// through the accessors, comparing it with a snapshot where a call must be refused. Rows without a
// usable key are compared with the defaults taken here from TableDefaults.
const PolicyValues kDefaults = TableDefaults();

class ProxySettingInit : public SandboxTest {};

TEST_F(ProxySettingInit, PicksTheSwitchesAndTextsOutOfTheConfiguration) {
    const struct {
        const char *name;
        std::optional<std::string> conf;  // nullopt: no /etc/proxy.conf
        // Switches come first, in the order enabled, adv, bypass, auth, then user and password. A
        // missing bypass_enabled gives 1 and the other missing switches 0, so "proxy_enabled=yes"
        // with a password line gives {1, 0, 1, 0}. A present switch is 1 for exactly "yes" in any
        // case and 0 for other text, so "bypass_enabled=" gives 0.
        PolicyValues want;
    } rows[] = {
        {"missing file", std::nullopt, kDefaults},
        {"empty file", "", kDefaults},
        {"only lines without =", "proxy_enabled\nyes\n\n", kDefaults},
        {"server keys only", "http_host=h\nhttp_port=1\nhttps_host=s\n", kDefaults},
        {"all set",
         "proxy_enabled=yes\nadv_enabled=yes\nbypass_enabled=no\nauth_enabled=yes\n"
         "proxy_user=alice\nproxy_pwd=s3cret\n",
         {{1, 1, 0, 1}, {"alice", "s3cret"}}},
        {"yes in any case",
         "proxy_enabled=YeS\nadv_enabled=YES\nauth_enabled=yES\n",
         {{1, 1, 1, 1}, {"", ""}}},
        {"key twice, yes then no",
         "proxy_enabled=yes\nauth_enabled=yes\nproxy_enabled=no\n",
         {{0, 0, 1, 1}, {"", ""}}},
        {"key twice, no then yes",
         "proxy_enabled=no\nproxy_enabled=yes\n",
         {{1, 0, 1, 0}, {"", ""}}},
        {"text twice",
         "proxy_user=first\nproxy_pwd=p\nproxy_user=second\n",
         {{0, 0, 1, 0}, {"second", "p"}}},
        {"keys with a capital letter",
         "Proxy_enabled=yes\nBYPASS_ENABLED=no\nproxy_User=bob\nProxy_pwd=x\n", kDefaults},
        {"keys with blanks around them", " proxy_enabled=yes\nbypass_enabled =no\n", kDefaults},
        {"commented-out key is another key", "#proxy_enabled=yes\n", kDefaults},
        {"empty values",
         "proxy_enabled=\nadv_enabled=\nbypass_enabled=\nauth_enabled=\n"
         "proxy_user=\nproxy_pwd=\n",
         {{0, 0, 0, 0}, {"", ""}}},
        {"yes with a blank before",
         "proxy_enabled= yes\nbypass_enabled= yes\n",
         {{0, 0, 0, 0}, {"", ""}}},
        {"yes with a blank after",
         "proxy_enabled=yes \nbypass_enabled=yes \n",
         {{0, 0, 0, 0}, {"", ""}}},
        {"yes with a carriage return",
         "proxy_enabled=yes\r\nbypass_enabled=yes\r\n",
         {{0, 0, 0, 0}, {"", ""}}},
        {"true, 1 and on are off",
         "proxy_enabled=true\nadv_enabled=1\nbypass_enabled=on\n"
         "auth_enabled=y\n",
         {{0, 0, 0, 0}, {"", ""}}},
        {"texts kept byte for byte",
         "proxy_user= a=b \t\nproxy_pwd=p:w\r\n",
         {{0, 0, 1, 0}, {" a=b \t", "p:w\r"}}},
        {"last line without line feed",
         "proxy_enabled=yes\nproxy_pwd=tail",
         {{1, 0, 1, 0}, {"", "tail"}}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Without this a row could be answered from the cache of the row before, and a nullopt row
        // would still find that row's file.
        SetUp();  // each row starts without configuration and cache
        if (row.conf) WriteConf(*row.conf);
        Setting rec(VELKProxySettingInit());
        ASSERT_NE(rec, nullptr);
        EXPECT_EQ(ValuesOf(*rec), row.want);
        rec.reset();
        EXPECT_TRUE(LogMessages().empty());
    }
}

// A configuration that cannot be read: the read fails for real.
TEST_F(ProxySettingInit, AFailedReadLogsAndGivesTheDefaults) {
    ASSERT_NO_FATAL_FAILURE(MakeConfUnreadable());
    Setting rec(VELKProxySettingInit());
    ASSERT_NE(rec, nullptr);
    // The values are the same as for a missing file; what tells the two cases apart here is the
    // log, which stays empty when the file is missing.
    EXPECT_EQ(ValuesOf(*rec), kDefaults);
    rec.reset();
    EXPECT_EQ(LogMessages(),
              std::vector<std::string>{
                  "proxy_internal_lib_conf.cc:109 Read data from the device failed"});
}

// The cache, not /etc/proxy.conf, is what a load sees once it exists.
TEST_F(ProxySettingInit, ReadsThroughTheCache) {
    WriteConf("proxy_user=first\n");
    // This record is dropped at once; the load is made to fill the cache with "first" before the
    // file changes.
    ASSERT_NE(Setting(VELKProxySettingInit()), nullptr);
    WriteConf("proxy_user=second\n");
    Setting rec(VELKProxySettingInit());
    ASSERT_NE(rec, nullptr);
    EXPECT_STREQ(rec->szUser, "first");
    // With the cache gone the next load has to go back to the file, which has held "second" since
    // the rewrite.
    sandbox::RemoveAll(kCache);
    rec.reset(VELKProxySettingInit());
    ASSERT_NE(rec, nullptr);
    EXPECT_STREQ(rec->szUser, "second");
}

class ProxySettingAccessors : public SandboxTest {
protected:
    void SetUp() override {
        // The base part resets the configuration, so it must run before WriteConf.
        SandboxTest::SetUp();
        WriteConf(
            "proxy_enabled=yes\nadv_enabled=no\nbypass_enabled=yes\nauth_enabled=no\n"
            "proxy_user=alice\nproxy_pwd=s3cret\n");
        owner_.reset(VELKProxySettingInit());
        rec_ = owner_.get();
        // A fatal failure in SetUp keeps gtest from running the test body, so the tests use rec_
        // without checking it.
        ASSERT_NE(rec_, nullptr);
    }

    // The whole record, to show that a refused call changed nothing.
    struct Snapshot {
        int sw[4];
        // The addresses are compared as well as the texts: swapping a text for an equal copy
        // counts as a change, and so does writing into the old storage.
        const char *user;
        const char *pwd;
        std::string user_text, pwd_text;
        bool operator==(const Snapshot &) const = default;
    };
    // Both texts must be non-null, because std::string copies are built from them.
    Snapshot Take() const {
        return {
            {rec_->blProxyEnabled, rec_->blAdvEnabled, rec_->blBypassEnabled, rec_->blAuthEnabled},
            rec_->szUser,
            rec_->szPwd,
            rec_->szUser,
            rec_->szPwd};
    }

    // Owns the record and frees it with the fixture; rec_ only borrows the same pointer for the
    // calls.
    Setting owner_;
    VELK_PROXY_SETTING *rec_ = nullptr;
};

TEST_F(ProxySettingAccessors, SwitchSelectorsFollowTheFieldOrder) {
    int *fields[] = {&rec_->blProxyEnabled, &rec_->blAdvEnabled, &rec_->blBypassEnabled,
                     &rec_->blAuthEnabled};
    for (int which = 0; which < 4; ++which) {
        SCOPED_TRACE(which);
        // Each selector gets its own number, so a value that lands in the wrong field shows:
        // selector 2 writes 42, which must turn up in blBypassEnabled.
        EXPECT_EQ(VELKProxySettingAttrBoolSet(rec_, which, 40 + which), 0);
        EXPECT_EQ(*fields[which], 40 + which);
        // Lies outside 40 to 43, so a getter that answers 0 without writing is caught.
        int value = -99;
        EXPECT_EQ(VELKProxySettingAttrBoolGet(rec_, which, &value), 0);
        EXPECT_EQ(value, 40 + which);
    }
}

TEST_F(ProxySettingAccessors, SwitchSetterStoresAnyIntegerUnchanged) {
    // Values are not reduced to 0 or 1: 7 must come back as 7, and the extremes of int survive
    // too.
    for (int value : {7, 5, -1, 0, 1, INT_MIN, INT_MAX}) {
        SCOPED_TRACE(value);
        ASSERT_EQ(VELKProxySettingAttrBoolSet(rec_, PROXY_SETTING_AUTH_ENABLED, value), 0);
        int got = -99;
        ASSERT_EQ(VELKProxySettingAttrBoolGet(rec_, PROXY_SETTING_AUTH_ENABLED, &got), 0);
        EXPECT_EQ(got, value);
    }
}

TEST_F(ProxySettingAccessors, RefusesBadSwitchArgumentsAndChangesNothing) {
    const Snapshot before = Take();
    // Declared ahead of the table because the rows hold its address; each pass sets it anew before
    // the getter runs.
    int sentinel_target = 0;
    const struct {
        const char *name;
        VELK_PROXY_SETTING *rec;
        int which;
        int *value;
    } rows[] = {
        {"selector past the switches", rec_, static_cast<int>(kSwitchCount), &sentinel_target},
        {"selector -1", rec_, -1, &sentinel_target},
        {"selector INT_MAX", rec_, INT_MAX, &sentinel_target},
        {"selector INT_MIN", rec_, INT_MIN, &sentinel_target},
        {"null record", nullptr, 0, &sentinel_target},
        {"null value", rec_, 0, nullptr},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        sentinel_target = 12345;
        EXPECT_EQ(VELKProxySettingAttrBoolGet(row.rec, row.which, row.value), -1);
        EXPECT_EQ(sentinel_target, 12345);
        // The null value concerns the getter alone. The setter takes its number by value, so for
        // that row the call would be valid and would change the record.
        if (row.value != nullptr) {
            EXPECT_EQ(VELKProxySettingAttrBoolSet(row.rec, row.which, 9), -1);
        }
        EXPECT_TRUE(Take() == before);
    }
}

// Accessors work on the snapshot in memory; the file stays as it was.
TEST_F(ProxySettingAccessors, ChangesStayInTheRecord) {
    ASSERT_EQ(VELKProxySettingAttrBoolSet(rec_, PROXY_SETTING_ENABLED, 0), 0);
    ASSERT_EQ(VELKProxySettingAttrStrSet(rec_, PROXY_SETTING_USER, "mallory"), 0);
    // A second load must show the values of the file, 1 and "alice", while the first record holds
    // 0 and "mallory".
    Setting fresh(VELKProxySettingInit());
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->blProxyEnabled, 1);
    EXPECT_STREQ(fresh->szUser, "alice");
}

TEST(VELKProxySettingFree, AcceptsNull) {
    EXPECT_EQ(VELKProxySettingFree(nullptr), 0);
}

}  // namespace
