// SPDX-License-Identifier: MIT
// A refresh that races a replacement of the configuration ends with the
// newer text in the cache.
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixture.h"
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

}  // namespace
