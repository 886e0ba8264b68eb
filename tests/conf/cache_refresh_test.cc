// SPDX-License-Identifier: MIT
// A refresh that races a replacement of the configuration ends with the
// newer text in the cache; one that fails leaves no stale cache trusted; the
// save's mark changes no file the readers would pass by.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixture.h"
#include "records.h"
#include "velkproxy.h"

namespace {

class CacheRefresh : public SandboxTest {
protected:
    // The first run of the copy program replaces the configuration as it
    // finishes, as a save would meanwhile; later runs only copy.
    void CopyThatRacesASave(const std::string &exit_status) {
        sandbox::WriteFile("/etc/newer", "k=newer\n", 0644);
        ReplaceCopyProgram(
            "#!/bin/sh\n"
            "/etc/cp.real \"$@\"\n"
            "echo run >> /etc/runs\n"
            "[ -e /etc/newer ] || exit 0\n"
            "mv /etc/newer /etc/proxy.conf\n"
            "exit " +
            exit_status + "\n");
    }

public:
    void FailCopy() { ReplaceCopyProgram("#!/bin/sh\nexit 1\n"); }
    void BreakCopy() { ReplaceCopyProgram("#!/bin/sh\nexit 0\n", 0644); }
};

TEST_F(CacheRefresh, CopiesAgainWhenTheConfigurationWasReplacedDuringTheCopy) {
    // The copy program succeeded on the older text, or gave up because its
    // source was replaced.
    for (const char *status : {"0", "1"}) {
        SCOPED_TRACE(status);
        sandbox::RemoveAll("/etc/runs");
        sandbox::RemoveAll(kCache);
        WriteConf("k=older\n");
        ASSERT_NO_FATAL_FAILURE(CopyThatRacesASave(status));
        EXPECT_EQ(ConfCacheUpdate(), PROXY_ERR_NONE);
        EXPECT_EQ(sandbox::ReadFile(kCache), "k=newer\n");
        EXPECT_EQ(sandbox::ReadFile("/etc/runs"), "run\nrun\n");
        RestoreCopyProgram();

        // A read that rebuilds the cache gets the newer text too.
        sandbox::RemoveAll(kCache);
        WriteConf("k=older\n");
        ASSERT_NO_FATAL_FAILURE(CopyThatRacesASave(status));
        ConfKV *list = ConfFile2List(kConf);
        ASSERT_NE(list, nullptr);
        EXPECT_STREQ(list->szValue, "newer");
        ConfListFree(list);
        RestoreCopyProgram();
    }
    EXPECT_THAT(LogMessages(), ::testing::IsEmpty());
}

// A save replaces the configuration, marking the cache, while a refresh
// copies the older text: that copy must never take the marked cache's
// place, or readers who read the newer file would get the older text again.
TEST_F(CacheRefresh, CopyOfAReplacedConfigurationNeverUnmarksTheCache) {
    sandbox::WriteFile("/etc/newer", "k=newer\n", 0644);
    WriteConf("k=older\n");
    ConfListFree(ConfFile2List(kConf));
    ASSERT_EQ(sandbox::ReadFile(kCache), "k=older\n");
    // The first run copies, then does what a save does; the next one notes
    // what readers would find before it copies.
    ReplaceCopyProgram(
        "#!/bin/sh\n"
        "if [ -e /etc/newer ]; then\n"
        "  /etc/cp.real \"$@\" || exit 1\n"
        "  chmod +t /tmp/velkproxy.conf && mv /etc/newer /etc/proxy.conf\n"
        "  exit 0\n"
        "fi\n"
        "stat -c %a /tmp/velkproxy.conf >> /etc/seen\n"
        "cat /tmp/velkproxy.conf >> /etc/seen\n"
        "exec /etc/cp.real \"$@\"\n");
    EXPECT_EQ(ConfCacheUpdate(), PROXY_ERR_NONE);
    RestoreCopyProgram();
    const std::string seen = sandbox::ReadFile("/etc/seen").value_or("");
    EXPECT_TRUE(seen == "1644\nk=older\n" || seen.ends_with("k=newer\n"))
        << "readers found a trusted older cache:\n"
        << seen;
    EXPECT_EQ(sandbox::ReadFile(kCache), "k=newer\n");
    struct stat st {};
    ASSERT_EQ(::stat(kCache, &st), 0);
    EXPECT_EQ(st.st_mode & S_ISVTX, 0u);
}

// After a hand edit, a refresh that cannot replace the cache must not leave
// the old text trusted: the first read gets the edited file.
TEST_F(CacheRefresh, RefreshThatFailsSendsReadersToTheFile) {
    const struct {
        const char *name;
        void (CacheRefresh::*plant)();
    } rows[] = {
        {"the copy program fails", &CacheRefresh::FailCopy},
        {"the copy program cannot run", &CacheRefresh::BreakCopy},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        sandbox::RemoveAll(kCache);
        WriteConf("proxy_user=before\n");
        ConfListFree(ConfFile2List(kConf));
        ASSERT_EQ(sandbox::ReadFile(kCache), "proxy_user=before\n");
        WriteConf("proxy_user=edited\n");
        ASSERT_NO_FATAL_FAILURE((this->*row.plant)());
        (void)ConfCacheUpdate();
        RestoreCopyProgram();
        Setting policy(VELKProxySettingInit());
        ASSERT_NE(policy, nullptr);
        EXPECT_STREQ(policy->szUser, "edited");
        LogMessages();
    }
}

// The save's mark changes the mode only of a cache that readers would trust:
// never another user's file, nor one linked from elsewhere; those are
// replaced.
TEST_F(CacheRefresh, SavesMarkNeverChangesAFileItDoesNotTrust) {
    if (!sandbox::CanSwitchUsers()) GTEST_SKIP() << "needs real root to plant another's file";
    const struct {
        const char *name;
        void (*plant)();
    } rows[] = {
        {"another user's file, writable by all",
         [] {
             sandbox::WriteFile(kCache, "proxy_user=planted\n", 0666);
             ASSERT_EQ(::chmod(kCache, 0666), 0);
             ASSERT_EQ(::chown(kCache, sandbox::kOtherUid, sandbox::kOtherGid), 0);
         }},
        {"root's file with a second link",
         [] {
             sandbox::WriteFile("/tmp/linked", "proxy_user=linked\n", 0644);
             ASSERT_EQ(::link("/tmp/linked", kCache), 0);
         }},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        for (const char *path : {kCache, "/tmp/linked"}) sandbox::RemoveAll(path);
        WriteConf("proxy_user=before\n");
        ASSERT_NO_FATAL_FAILURE(row.plant());
        const int planted = ::open(kCache, O_RDONLY | O_CLOEXEC);
        ASSERT_GE(planted, 0);
        struct stat before {};
        ASSERT_EQ(::fstat(planted, &before), 0);
        const char *keys[] = {"proxy_user"};
        const char *values[] = {"saved"};
        EXPECT_EQ(VELKProxyKeysApply(keys, values, 1), 0);
        struct stat after {};
        ASSERT_EQ(::fstat(planted, &after), 0);
        ::close(planted);
        EXPECT_EQ(after.st_mode, before.st_mode);
        Setting policy(VELKProxySettingInit());
        ASSERT_NE(policy, nullptr);
        EXPECT_STREQ(policy->szUser, "saved");
        EXPECT_EQ(sandbox::ReadFile(kCache).value_or("").rfind("proxy_user=saved\n", 0), 0u);
        LogMessages();
    }
}

}  // namespace
