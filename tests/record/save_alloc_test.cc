// SPDX-License-Identifier: MIT
// Saves with each of their allocations failing in turn, once and from then
// on: no crash, no leak, -1, and /etc/proxy.conf byte for byte as it was.
#include <cstdio>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "failing_alloc.h"
#include "fixture.h"
#include "key_lines.h"
#include "records.h"
#include "velkproxy.h"

namespace {

constexpr char kBefore[] =
    "foreign=1\nhttp_host=old\nproxy_pwd=secret\nhttps_port=1\nproxy_user=old\nlast=x\n";

class SaveAllocation : public SandboxTest {
protected:
    // Fails allocation 1, 2, ... of `save` until a run reaches none; returns
    // how many allocations that run made.  `after` is what a save that
    // succeeds leaves (empty: it never does).
    long FailEachAllocation(bool sticky, const std::function<int()> &save,
                            const std::string &after) {
        int result = 0;
        long last = -1;
        failing_alloc::ForEachFailure(
            sticky, [&] { WriteConf(kBefore); }, [&] { result = save(); },
            [&](long n, long made) {
                SCOPED_TRACE(n);
                LogMessages();
                if (made < n) {
                    EXPECT_EQ(result, after.empty() ? -1 : 0);
                    EXPECT_EQ(sandbox::ReadFile(kConf), after.empty() ? kBefore : after);
                    last = made;
                } else {
                    EXPECT_EQ(result, -1);
                    EXPECT_EQ(sandbox::ReadFile(kConf), kBefore);
                }
            });
        return last;
    }

    Info info_ = HandMadeInfo("h", "1");
    Setting setting_ = HandMadeSetting("u", "p", {1, 0, 0, 0});
};

TEST_F(SaveAllocation, SaveThatRunsOutOfMemoryLeavesTheConfigurationAndLeaksNothing) {
    const struct {
        const char *name;
        std::function<int()> save;
        std::string after;
    } rows[] = {
        {"http server", [this] { return VELKProxyInfoApply(PROXY_TYPE_HTTP, info_.get()); },
         key_lines::SavedLines(PROXY_TYPE_HTTP, {{"http_host", "h"}, {"http_port", "1"}}) +
             "foreign=1\nproxy_pwd=secret\nhttps_port=1\nproxy_user=old\nlast=x\n"},
        {"https server", [this] { return VELKProxyInfoApply(PROXY_TYPE_HTTPS, info_.get()); },
         key_lines::SavedLines(PROXY_TYPE_HTTPS, {{"https_host", "h"}, {"https_port", "1"}}) +
             "foreign=1\nhttp_host=old\nproxy_pwd=secret\nproxy_user=old\nlast=x\n"},
        {"policy", [this] { return VELKProxySettingApply(setting_.get()); },
         key_lines::SavedLines(-1, {{"proxy_user", "u"},
                                    {"proxy_pwd", "p"},
                                    {"proxy_enabled", "yes"},
                                    {"adv_enabled", "no"},
                                    {"bypass_enabled", "no"},
                                    {"auth_enabled", "no"}}) +
             "foreign=1\nhttp_host=old\nhttps_port=1\nlast=x\n"},
    };
    // The first save may set up what the process keeps for good (the log
    // connection).
    WriteConf(kBefore);
    ASSERT_EQ(VELKProxySettingApply(setting_.get()), 0);
    for (bool sticky : {false, true})
        for (const auto &row : rows) {
            SCOPED_TRACE(std::string(row.name) + (sticky ? ", from then on" : ", once"));
            long made = FailEachAllocation(sticky, row.save, row.after);
            EXPECT_GE(made, 1);
            std::printf("[  figures ] %s save, %s: %ld allocations\n", row.name,
                        sticky ? "from then on" : "once", made);
        }
}

}  // namespace
