// SPDX-License-Identifier: MIT
// The text accessors of both records as one table over their four texts:
// the policy's user and password, the server's host and port.
#include <algorithm>
#include <climits>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixture.h"
#include "records.h"
#include "velkproxy.h"

namespace {

// Past both records' texts, as the key table has them.
constexpr int kBadSelectors[] = {static_cast<int>(std::max(kSettingTextCount, kServerTextCount)),
                                 -1, INT_MAX, INT_MIN};

// Holds one policy record and one HTTP server record, both loaded from the same configuration, and
// offers their four texts in one shape, so that each test can loop over them without knowing which
// record a text belongs to.
class TextAccessors : public SandboxTest {
protected:
    // The base class goes first, since the configuration is written into the sandbox it prepares.
    // A failed load ends the set-up with a fatal failure, and the test body, which uses both
    // records unchecked, does not run.
    void SetUp() override {
        SandboxTest::SetUp();
        WriteConf(
            "proxy_enabled=yes\nadv_enabled=no\nbypass_enabled=yes\nauth_enabled=no\n"
            "proxy_user=alice\nproxy_pwd=s3cret\nhttp_host=web.proxy\nhttp_port=3128\n");
        setting_.reset(VELKProxySettingInit());
        info_.reset(VELKProxyInfoInit(PROXY_TYPE_HTTP));
        ASSERT_NE(setting_, nullptr);
        ASSERT_NE(info_, nullptr);
    }

    // One text of either record behind its record's accessors; `on_record`
    // false calls them with a null record.
    struct Field {
        const char *name;
        // The right selector for this text. The accessors still take a selector of their own, so
        // that a test can send a bad one through the same function.
        int which;
        const char *loaded;
        std::function<const char *(bool on_record, int which)> get;
        std::function<int(bool on_record, int which, const char *text)> set;
        // Reads the record's member at the time of the call, so it follows a setter that puts a
        // new pointer there.
        std::function<const char *()> own;  // the record's own pointer
    };

    // The functions capture the fixture and look up its records when called, so the fields must
    // not outlive the test.
    std::vector<Field> Fields() {
        auto policy_get = [this](bool on_record, int which) {
            return VELKProxySettingAttrStrGet(on_record ? setting_.get() : nullptr, which);
        };
        auto policy_set = [this](bool on_record, int which, const char *text) {
            return VELKProxySettingAttrStrSet(on_record ? setting_.get() : nullptr, which, text);
        };
        auto server_get = [this](bool on_record, int which) {
            return VELKProxyInfoAttrGet(on_record ? info_.get() : nullptr, which);
        };
        auto server_set = [this](bool on_record, int which, const char *text) {
            return VELKProxyInfoAttrSet(on_record ? info_.get() : nullptr, which, text);
        };
        return {
            {"user", PROXY_SETTING_USER, "alice", policy_get, policy_set,
             [this] { return setting_->szUser; }},
            {"password", PROXY_SETTING_PWD, "s3cret", policy_get, policy_set,
             [this] { return setting_->szPwd; }},
            {"host", PROXY_INFO_HOST, "web.proxy", server_get, server_set,
             [this] { return info_->szHost; }},
            {"port", PROXY_INFO_PORT, "3128", server_get, server_set,
             [this] { return info_->szPort; }},
        };
    }

    // Both records whole, their text pointers too, to show that a refused
    // call changed nothing.
    struct Snapshot {
        const char *user, *pwd, *host, *port;
        PolicyValues policy;
        ServerValues server;
        // The four pointers compare by address, so an equal text at another address counts as a
        // change. The policy values bring in the switches, which no pointer covers.
        bool operator==(const Snapshot &) const = default;
    };
    Snapshot Take() const {
        // The order must follow Snapshot's members, because the values are assigned by position.
        return {setting_->szUser, setting_->szPwd,     info_->szHost,
                info_->szPort,    ValuesOf(*setting_), ValuesOf(*info_)};
    }

    Setting setting_;
    Info info_;
};

TEST_F(TextAccessors, GetterHandsOutTheRecordsOwnText) {
    for (const Field &field : Fields()) {
        SCOPED_TRACE(field.name);
        // The addresses must be equal: the getter gives the record's own text, not a copy that the
        // caller would have to free.
        EXPECT_EQ(field.get(true, field.which), field.own());
        EXPECT_STREQ(field.own(), field.loaded);
        for (int which : kBadSelectors) {
            SCOPED_TRACE(which);
            EXPECT_EQ(field.get(true, which), nullptr);
        }
        // The selector is good here, so the null record alone must lead to a null result.
        EXPECT_EQ(field.get(false, field.which), nullptr);
    }
}

TEST_F(TextAccessors, SetterStoresItsOwnCopyOfAnyText) {
    // Every text goes into every field, so a host may be empty and a port "not-a-number". The
    // setter accepts even a line feed; it is the save that refuses one.
    const char *const texts[] = {
        "bob", "p:w=d", "", " padded \r", "line\nbreak", "not-a-number", "fe80::1", " spaced\t",
    };
    for (const Field &field : Fields()) {
        for (const char *text : texts) {
            SCOPED_TRACE(std::string(field.name) + " " + ::testing::PrintToString(text));
            std::string caller = text;
            ASSERT_EQ(field.set(true, field.which, caller.c_str()), 0);
            const char *got = field.get(true, field.which);
            EXPECT_NE(got, caller.c_str());
            EXPECT_EQ(got, field.own());
            // The caller's string changes after the set. A record that had kept the caller's
            // pointer would no longer read as `text` below.
            caller.assign("changed by the caller");
            EXPECT_STREQ(got, text);
        }
    }
}

TEST_F(TextAccessors, SetterTakesBackTheGettersPointer) {
    for (const Field &field : Fields()) {
        SCOPED_TRACE(field.name);
        // The text is copied first, because the set below may release what the getter's pointer
        // leads to.
        std::string before = field.get(true, field.which);
        // The new text is the old one here, so a setter that freed the old text before copying
        // would read freed memory.
        EXPECT_EQ(field.set(true, field.which, field.get(true, field.which)), 0);
        EXPECT_EQ(field.get(true, field.which), before);
    }
}

TEST_F(TextAccessors, SetterRefusesBadArgumentsAndChangesNothing) {
    // One snapshot serves all fields, since every call below must be refused and none may change
    // either record.
    const Snapshot before = Take();
    for (const Field &field : Fields()) {
        SCOPED_TRACE(field.name);
        for (int which : kBadSelectors) {
            SCOPED_TRACE(which);
            EXPECT_EQ(field.set(true, which, "x"), -1);
            EXPECT_TRUE(Take() == before);
        }
        // Null is refused where an empty text is accepted, so the two must not be treated alike.
        EXPECT_EQ(field.set(true, field.which, nullptr), -1) << "null text";
        EXPECT_TRUE(Take() == before);
        // With a null record the selector and text are good, and both real records are still
        // compared whole.
        EXPECT_EQ(field.set(false, field.which, "x"), -1) << "null record";
        EXPECT_TRUE(Take() == before);
    }
}

}  // namespace
