// SPDX-License-Identifier: MIT
// Loads, setters and queries with each of their allocations failing in turn.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "failing_alloc.h"
#include "fixture.h"
#include "records.h"
#include "sentinel.h"
#include "velkproxy.h"

namespace {

// Repeats each call with a later allocation failing per run and checks what the caller is left
// with. The tests hand a shared helper one callback that makes the call and one that judges the
// result and the last status; a third can restore the starting state before a run. The helper
// returns one flag per run, which a second helper then checks as a whole. This text sets each
// switch, text and server value away from its default, so a record of defaults cannot pass for a
// successful load.
constexpr char kFullConf[] =
    "proxy_enabled=yes\nadv_enabled=yes\nbypass_enabled=no\nauth_enabled=yes\n"
    "proxy_user=alice\nproxy_pwd=s3cret\n"
    "http_host=web.proxy\nhttp_port=3128\nhttps_host=secure.proxy\nhttps_port=8443\n";

class AllocationFailure : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        WriteConf(kFullConf);
    }
};

// Runs `call` with allocation 1, 2, ... failing (once or from then on), and
// collects whether each run succeeded, as `check` answers after it.
std::vector<bool> FailEachAllocation(
    bool sticky, const std::function<void()> &call, const std::function<bool(long)> &check,
    const std::function<void()> &before_each = [] {}) {
    std::vector<bool> ok;
    // Reserved up front so that noting a result needs no allocation of its own for the first 256
    // runs.
    ok.reserve(256);
    failing_alloc::ForEachFailure(sticky, before_each, call,
                                  [&](long n, long) { ok.push_back(check(n)); });
    return ok;
}

// Every run whose failing allocation was reached failed; the last one,
// which reached none, succeeded.
void ExpectOnlyTheLastRunSucceeded(const std::vector<bool> &ok) {
    // Two flags are the least that shows anything: one run that failed and the final one. A single
    // flag means that not even allocation 1 was reached.
    ASSERT_GE(ok.size(), 2u) << "the call made no allocation";
    // Flag i belongs to allocation i + 1. With five flags the loop covers allocations 1 to 4 and
    // leaves the fifth to the check below.
    for (std::size_t i = 0; i + 1 < ok.size(); ++i)
        EXPECT_FALSE(ok[i]) << "allocation " << i + 1 << " failed and the call succeeded";
    EXPECT_TRUE(ok.back());
}

TEST_F(AllocationFailure, ALoadGivesNoRecordAndLeaksNothing) {
    // The owners outlive the single calls, so a record made by the load callback is still there
    // for the check callback to inspect.
    Setting setting;
    Info info;
    const struct {
        const char *name;
        std::function<void()> load;  // nothing but the load, into its owner
        std::function<bool()> loaded;
        // Dereferences the owner, so it may be asked only after loaded() has answered true.
        std::function<bool()> holds_the_file;
        std::function<void()> release;
    } loads[] = {
        {"policy", [&] { setting.reset(VELKProxySettingInit()); },
         [&] { return setting != nullptr; },
         [&] {
             return ValuesOf(*setting) == PolicyValues{{1, 1, 0, 1}, {"alice", "s3cret"}};
         },
         [&] { setting.reset(); }},
        {"http server", [&] { info.reset(VELKProxyInfoInit(PROXY_TYPE_HTTP)); },
         [&] { return info != nullptr; },
         [&] {
             return ValuesOf(*info) == ServerValues{"web.proxy", "3128"};
         },
         [&] { info.reset(); }},
        {"https server", [&] { info.reset(VELKProxyInfoInit(PROXY_TYPE_HTTPS)); },
         [&] { return info != nullptr; },
         [&] {
             return ValuesOf(*info) == ServerValues{"secure.proxy", "8443"};
         },
         [&] { info.reset(); }},
    };
    for (const auto &load : loads) {
        for (bool sticky : {false, true}) {
            // With the cache gone, every run rebuilds it before reading.
            for (bool rebuild : {false, true}) {
                SCOPED_TRACE(std::string(load.name) + (sticky ? ", sticky" : ", once") +
                             (rebuild ? ", cache rebuilt" : ", cache present"));
                // This load runs with no failure planned. Without it the "cache present" runs
                // would also go through the allocations that build the cache.
                load.load();  // the cache exists from here on
                load.release();
                auto ok = FailEachAllocation(
                    sticky, load.load,
                    [&](long) {
                        // Read before any accessor sets it anew.
                        const int status = VELKProxyLastStatus();
                        if (!load.loaded()) {
                            EXPECT_EQ(status, PROXY_ERR_NO_STORAGE);
                            return false;
                        }
                        EXPECT_EQ(status, PROXY_ERR_NONE);
                        // Kept in a variable because release() frees the record it was read from.
                        // Returning it makes a record with wrong contents count as a failed run.
                        bool holds = load.holds_the_file();
                        EXPECT_TRUE(holds);
                        load.release();
                        return holds;
                    },
                    [&] {
                        // Done before each run and not once per loop, since a run that gets far
                        // enough may leave a cache and the next would then skip the rebuild.
                        if (rebuild) sandbox::RemoveAll(kCache);
                    });
                ExpectOnlyTheLastRunSucceeded(ok);
            }
        }
    }
}

TEST_F(AllocationFailure, ASetterKeepsTheOldText) {
    Setting setting(VELKProxySettingInit());
    Info info(VELKProxyInfoInit(PROXY_TYPE_HTTP));
    ASSERT_NE(setting, nullptr);
    ASSERT_NE(info, nullptr);
    const struct {
        const char *name;
        std::function<int(const char *)> set;
        std::function<const char *()> get;
    } setters[] = {
        {"user", [&](const char *t) { return VELKProxySettingAttrStrSet(setting.get(), 0, t); },
         [&] { return VELKProxySettingAttrStrGet(setting.get(), PROXY_SETTING_USER); }},
        {"password", [&](const char *t) { return VELKProxySettingAttrStrSet(setting.get(), 1, t); },
         [&] { return VELKProxySettingAttrStrGet(setting.get(), PROXY_SETTING_PWD); }},
        {"host",
         [&](const char *t) { return VELKProxyInfoAttrSet(info.get(), PROXY_INFO_HOST, t); },
         [&] { return VELKProxyInfoAttrGet(info.get(), PROXY_INFO_HOST); }},
        {"port",
         [&](const char *t) { return VELKProxyInfoAttrSet(info.get(), PROXY_INFO_PORT, t); },
         [&] { return VELKProxyInfoAttrGet(info.get(), PROXY_INFO_PORT); }},
    };
    for (const auto &setter : setters) {
        for (bool sticky : {false, true}) {
            SCOPED_TRACE(std::string(setter.name) + (sticky ? ", sticky" : ", once"));
            // A copy of the text, as a successful set may free the old storage. The pointer beside
            // it is compared by address alone, and only after failed runs.
            const std::string old_text = setter.get();
            const char *old_pointer = setter.get();
            int result = 0;
            auto ok = FailEachAllocation(
                sticky, [&] { result = setter.set("replacement"); },
                [&](long) {
                    EXPECT_EQ(VELKProxyLastStatus(),
                              result == -1 ? PROXY_ERR_NO_STORAGE : PROXY_ERR_NONE);
                    if (result == -1) {
                        // The same address means that the old text was left in place, not released
                        // and rebuilt.
                        EXPECT_EQ(setter.get(), old_pointer);
                        EXPECT_EQ(setter.get(), old_text);
                        return false;
                    }
                    EXPECT_EQ(result, 0);
                    EXPECT_STREQ(setter.get(), "replacement");
                    return true;
                });
            ExpectOnlyTheLastRunSucceeded(ok);
            // Puts the old text back for the next pass. If "replacement" stayed, the sticky runs
            // would compare it with itself and a failed set would look like a successful one.
            ASSERT_EQ(setter.set(old_text.c_str()), 0);
        }
    }
}

TEST_F(AllocationFailure, AQueryAnswersMinusOneAndLeavesTheBufferAlone) {
    const struct {
        const char *name;
        std::function<int(char *, int)> query;
        int result;
        // The two parts are joined by a colon: host "secure.proxy" and port "8443" give
        // "secure.proxy:8443".
        const char *text;
    } queries[] = {
        {"https address", [](char *b, int n) { return VELKProxyGetAddr(PROXY_TYPE_HTTPS, b, n); },
         1, "secure.proxy:8443"},
        {"http address", [](char *b, int n) { return VELKProxyGetAddr(PROXY_TYPE_HTTP, b, n); }, 1,
         "web.proxy:3128"},
        {"credential", [](char *b, int n) { return VELKProxyGetAuth(b, n); }, 1, "alice:s3cret"},
    };
    ASSERT_NE(Setting(VELKProxySettingInit()), nullptr);  // the cache exists from here on
    for (const auto &q : queries) {
        for (bool sticky : {false, true}) {
            SCOPED_TRACE(std::string(q.name) + (sticky ? ", sticky" : ", once"));
            // The longest answer has 17 characters plus the terminator, so 64 bytes are ample and
            // a -1 cannot come from lack of room.
            sentinel::Buffer buf(64);
            int result = 0;
            auto ok = FailEachAllocation(
                sticky, [&] { result = q.query(buf.data(), buf.size()); },
                [&](long) {
                    EXPECT_EQ(VELKProxyLastStatus(),
                              result == -1 ? PROXY_ERR_NO_STORAGE : PROXY_ERR_NONE);
                    if (result == -1) {
                        // A failed query may not leave even part of an answer behind.
                        EXPECT_TRUE(buf.Untouched());
                        return false;
                    }
                    EXPECT_EQ(result, q.result);
                    EXPECT_TRUE(buf.Holds(q.text));
                    // Restores the pattern after a success, so that a query succeeding too early
                    // does not also make the Untouched checks of later runs fail.
                    buf.Refill();
                    return true;
                });
            ExpectOnlyTheLastRunSucceeded(ok);
        }
    }
}

}  // namespace
