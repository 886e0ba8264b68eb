// Saves with each of their allocations failing in turn, once and from then
// on: no crash, no leak, -1, and /etc/proxy.conf byte for byte as it was.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "failing_alloc.h"
#include "fixture.h"
#include "velkproxy.h"

namespace {

constexpr char kBefore[] =
    "foreign=1\nhttp_host=old\nproxy_pwd=secret\nhttps_port=1\nproxy_user=old\nlast=x\n";

char *Text(const char *text) {
    return std::strcpy(static_cast<char *>(std::malloc(std::strlen(text) + 1)), text);
}

class SaveAllocation : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        info_ = static_cast<VELK_PROXY_INFO *>(std::calloc(1, sizeof(VELK_PROXY_INFO)));
        info_->szHost = Text("h");
        info_->szPort = Text("1");
        setting_ = static_cast<VELK_PROXY_SETTING *>(std::calloc(1, sizeof(VELK_PROXY_SETTING)));
        setting_->szUser = Text("u");
        setting_->szPwd = Text("p");
        setting_->blProxyEnabled = 1;
    }
    void TearDown() override {
        VELKProxyInfoFree(info_);
        VELKProxySettingFree(setting_);
    }

    // Fails allocation 1, 2, ... of `save` until a run reaches none; returns
    // how many allocations that run made.  `after` is what a save that
    // succeeds leaves (empty: it never does).
    long FailEachAllocation(bool sticky, const std::function<int()> &save,
                            const std::string &after) {
        for (long n = 1; n < 10000; ++n) {
            SCOPED_TRACE(n);
            WriteConf(kBefore);
            long live = failing_alloc::LiveBlocks();
            failing_alloc::FailAt(n, sticky);
            int result = save();
            long made = failing_alloc::Disarm();
            EXPECT_EQ(failing_alloc::LiveBlocks(), live) << "leak";
            LogMessages();
            if (made < n) {
                EXPECT_EQ(result, after.empty() ? -1 : 0);
                EXPECT_EQ(sandbox::ReadFile(kConf), after.empty() ? kBefore : after);
                return made;
            }
            EXPECT_EQ(result, -1);
            EXPECT_EQ(sandbox::ReadFile(kConf), kBefore);
        }
        ADD_FAILURE() << "the save never ran without a failing allocation";
        return -1;
    }

    VELK_PROXY_INFO *info_ = nullptr;
    VELK_PROXY_SETTING *setting_ = nullptr;
};

TEST_F(SaveAllocation, SaveThatRunsOutOfMemoryLeavesTheConfigurationAndLeaksNothing) {
    const struct {
        const char *name;
        std::function<int()> save;
        std::string after;
    } rows[] = {
        {"http server", [this] { return VELKProxyInfoApply(PROXY_TYPE_HTTP, info_); },
         "http_host=h\nhttp_port=1\nforeign=1\nproxy_pwd=secret\nhttps_port=1\n"
         "proxy_user=old\nlast=x\n"},
        {"https server", [this] { return VELKProxyInfoApply(PROXY_TYPE_HTTPS, info_); },
         "https_host=h\nhttps_port=1\nforeign=1\nhttp_host=old\nproxy_pwd=secret\n"
         "proxy_user=old\nlast=x\n"},
        {"policy", [this] { return VELKProxySettingApply(setting_); },
         "proxy_user=u\nproxy_pwd=p\nproxy_enabled=yes\nadv_enabled=no\nbypass_enabled=no\n"
         "auth_enabled=no\nforeign=1\nhttp_host=old\nhttps_port=1\nlast=x\n"},
    };
    // The first save may set up what the process keeps for good (the log
    // connection).
    WriteConf(kBefore);
    ASSERT_EQ(VELKProxySettingApply(setting_), 0);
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
