// SPDX-License-Identifier: MIT
// VELKProxyKeysApply: some keys of the records changed under the saves' lock,
// written as loading, changing and saving the record would write them, and
// never losing a change that another process made meanwhile.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "save_support.h"
#include "velkproxy.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr char kMessy[] =
    "foreign=1\nhttp_host=a\nproxy_user=first\nauth_enabled=YES\nproxy_user=last\n"
    "https_port=8443\nbypass_enabled=no\nline without equals\nhttp_host=b\ntail=x=y\n";

// The same change made through a record: loaded, set, saved.
struct Through {
    const char *name;
    std::vector<Pair> pairs;
    std::function<int()> record_save;
};

TEST_F(SaveTest, KeysApplyWritesWhatLoadingChangingAndSavingTheRecordWrites) {
    const Through rows[] = {
        {"one policy text",
         {{"proxy_user", "alice"}},
         [] {
             Setting rec(VELKProxySettingInit());
             VELKProxySettingAttrStrSet(rec.get(), PROXY_SETTING_USER, "alice");
             return VELKProxySettingApply(rec.get());
         }},
        {"switches in any case, a key twice",
         {{"proxy_enabled", "Yes"}, {"auth_enabled", "no"}, {"proxy_enabled", "YES"}},
         [] {
             Setting rec(VELKProxySettingInit());
             VELKProxySettingAttrBoolSet(rec.get(), PROXY_SETTING_ENABLED, 1);
             VELKProxySettingAttrBoolSet(rec.get(), PROXY_SETTING_AUTH_ENABLED, 0);
             return VELKProxySettingApply(rec.get());
         }},
        {"the password, empty",
         {{"proxy_pwd", ""}},
         [] {
             Setting rec(VELKProxySettingInit());
             VELKProxySettingAttrStrSet(rec.get(), PROXY_SETTING_PWD, "");
             return VELKProxySettingApply(rec.get());
         }},
        {"the HTTP host; its port keeps the loaded default",
         {{"http_host", "proxy.example"}},
         [] {
             Info rec(VELKProxyInfoInit(PROXY_TYPE_HTTP));
             VELKProxyInfoAttrSet(rec.get(), PROXY_INFO_HOST, "proxy.example");
             return VELKProxyInfoApply(PROXY_TYPE_HTTP, rec.get());
         }},
        {"both HTTPS keys",
         {{"https_port", "3129"}, {"https_host", "s"}},
         [] {
             Info rec(VELKProxyInfoInit(PROXY_TYPE_HTTPS));
             VELKProxyInfoAttrSet(rec.get(), PROXY_INFO_HOST, "s");
             VELKProxyInfoAttrSet(rec.get(), PROXY_INFO_PORT, "3129");
             return VELKProxyInfoApply(PROXY_TYPE_HTTPS, rec.get());
         }},
    };
    for (const char *before : {"", kMessy}) {
        auto start_from_before = [before] {
            sandbox::RemoveAll(kConf);
            sandbox::RemoveAll(kCache);
            if (*before) WriteConf(before);
        };
        for (const auto &row : rows) {
            SCOPED_TRACE(std::string(row.name) + (*before ? ", messy file" : ", no file"));
            start_from_before();
            ASSERT_EQ(row.record_save(), 0);
            const std::string expected = Bytes(kConf);

            start_from_before();
            ASSERT_EQ(ApplyKeys(row.pairs), 0);
            EXPECT_EQ(Bytes(kConf), expected);
            EXPECT_EQ(Bytes(kCache), expected);
        }
    }
    EXPECT_THAT(LogMessages(), IsEmpty());
}

// The values that stand in the file when the lock is taken count, not those
// of a cache that the file no longer matches.
TEST_F(SaveTest, KeysApplyStartsFromTheFileNotFromTheCache) {
    WriteConf("proxy_user=hand-edited\nproxy_enabled=yes\nother=1\n");
    sandbox::WriteFile(kCache, "proxy_user=stale\nproxy_enabled=no\n", 0644);
    ASSERT_EQ(ApplyKeys({{"auth_enabled", "yes"}}), 0);
    EXPECT_EQ(Bytes(kConf), key_lines::SavedLines(-1, {{"proxy_user", "hand-edited"},
                                                       {"proxy_enabled", "yes"},
                                                       {"auth_enabled", "yes"}}) +
                                "other=1\n");
}

// A key that only the queries read is changed alone: its line first, its
// older lines gone, every other line as it was, the policy's untouched.
TEST_F(SaveTest, KeysApplyWritesTheListAloneAndKeepsEveryOtherLine) {
    WriteConf(std::string("no_proxy=old\n") + kMessy + "no_proxy=older\n");
    ASSERT_EQ(ApplyKeys({{"no_proxy", "first"}, {"no_proxy", " .corp.example, 10.0.0.0/8"}}), 0);
    // A line without '=' is no key, as in every save.
    EXPECT_EQ(sandbox::ReadFile(kConf),
              "no_proxy= .corp.example, 10.0.0.0/8\nforeign=1\nhttp_host=a\nproxy_user=first\n"
              "auth_enabled=YES\nproxy_user=last\nhttps_port=8443\nbypass_enabled=no\n"
              "http_host=b\ntail=x=y\n");
    char buf[64] = "untouched";
    EXPECT_EQ(VELKProxyGetAddrByUrl("http://www.corp.example/", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "untouched");
}

TEST_F(SaveTest, KeysApplyRefusesBeforeReadingOrWritingAnything) {
    const char *one_key[] = {"proxy_user"};
    const char *one_value[] = {"u"};
    const char *null_key[] = {nullptr};
    const char *null_value[] = {nullptr};
    const struct {
        const char *name;
        std::function<int()> call;
    } rows[] = {
        {"null keys", [&] { return VELKProxyKeysApply(nullptr, one_value, 1); }},
        {"null values", [&] { return VELKProxyKeysApply(one_key, nullptr, 1); }},
        {"count 0", [&] { return VELKProxyKeysApply(one_key, one_value, 0); }},
        {"count -1", [&] { return VELKProxyKeysApply(one_key, one_value, -1); }},
        {"a null key", [&] { return VELKProxyKeysApply(null_key, one_value, 1); }},
        {"a null value", [&] { return VELKProxyKeysApply(one_key, null_value, 1); }},
        {"an unknown key",
         [] {
             return ApplyKeys({{"proxy_user", "u"}, {"foreign", "1"}});
         }},
        {"a key in another case",
         [] {
             return ApplyKeys({{"Proxy_user", "u"}});
         }},
        {"an unknown key among keys of two records",
         [] {
             return ApplyKeys({{"proxy_user", "u"}, {"http_host", "h"}, {"foreign", "1"}});
         }},
        {"a switch that is neither yes nor no",
         [] {
             return ApplyKeys({{"adv_enabled", "1"}});
         }},
        {"a line feed",
         [] {
             return ApplyKeys({{"proxy_user", "u\nproxy_enabled=no"}});
         }},
    };
    const std::string before = "proxy_user=old\nhttp_host=h\n";
    WriteConf(before);
    sandbox::WriteFile(kCache, before, 0644);
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.call(), -1);
        EXPECT_EQ(Bytes(kConf), before);
        EXPECT_FALSE(sandbox::Exists(kConfNew));
        EXPECT_FALSE(sandbox::Exists(kLock));
    }
    EXPECT_THAT(LogMessages(), IsEmpty());
}

// Keys of several records: each record as loaded from the file, changed,
// its lines first (the policy, then the servers by type), in one rename.
TEST_F(SaveTest, KeysApplyOfSeveralRecordsSavesThemAllAtOnce) {
    WriteConf(kMessy);
    ASSERT_EQ(ApplyKeys({{"https_host", "s"}, {"proxy_enabled", "yes"}, {"http_host", "new"}}), 0);
    EXPECT_EQ(Bytes(kConf), key_lines::SavedLines(-1, {{"proxy_user", "last"},
                                                       {"proxy_enabled", "yes"},
                                                       {"bypass_enabled", "no"},
                                                       {"auth_enabled", "yes"}}) +
                                key_lines::SavedLines(PROXY_TYPE_HTTP, {{"http_host", "new"}}) +
                                key_lines::SavedLines(PROXY_TYPE_HTTPS, {{"https_host", "s"},
                                                                         {"https_port", "8443"}}) +
                                "foreign=1\ntail=x=y\n");
    EXPECT_EQ(Bytes(kCache), Bytes(kConf));
    EXPECT_THAT(LogMessages(), IsEmpty());
}

// A reader polling while the switch and the host change together never sees
// the proxy on with the old host: there is no moment between two saves.
TEST_F(SaveTest, AReaderNeverSeesASwitchBeforeItsHost) {
    WriteConf("proxy_enabled=no\nhttp_host=old.test\nhttp_port=3128\n");
    pid_t reader = ::fork();
    ASSERT_GE(reader, 0);
    if (reader == 0) {
        int mixed = 0;
        for (int i = 0; i < 3000; ++i) {
            char buf[64];
            if (VELKProxyGetAddr(PROXY_TYPE_HTTP, buf, sizeof buf) == 1 &&
                std::string(buf) == "old.test:3128")
                ++mixed;
        }
        ::_exit(mixed == 0 ? 0 : 1);
    }
    for (int round = 0; round < 100; ++round) {
        const bool on = round % 2 == 0;
        ASSERT_EQ(ApplyKeys({{"proxy_enabled", on ? "yes" : "no"},
                             {"http_host", on ? "new.test" : "old.test"}}),
                  0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(reader, &status, 0), reader);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the reader saw the proxy on with the old host";
}

// Answers and logs as the save of the record whose keys it changes.
TEST_F(SaveTest, KeysApplyLogsAsTheRecordsSave) {
    const struct {
        const char *name;
        Pair pair;
        const char *line;
    } rows[] = {
        {"policy", {"proxy_pwd", "pw-not-for-the-log"}, "proxy_setting_apply.cc:73"},
        {"server", {"https_host", "h"}, "proxy_info_apply.cc:70"},
        // One save of several records is the policy's when the policy is
        // among them.
        {"policy and server", {"proxy_pwd", "pw-not-for-the-log"}, "proxy_setting_apply.cc:73"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        WriteConf("k=v\n");
        ReplaceCopyProgram("#!/bin/sh\nexit 1\n");
        std::vector<Pair> pairs = {row.pair};
        if (std::string(row.name) == "policy and server") pairs.push_back({"http_host", "h"});
        EXPECT_EQ(ApplyKeys(pairs), -1);
        RestoreCopyProgram();
        // The file holds the change all the same.
        EXPECT_NE(Bytes(kConf).find(std::string(row.pair.key) + "=" + row.pair.value + "\n"),
                  std::string::npos);
        auto lines = LogMessages();
        EXPECT_THAT(lines, ElementsAre(std::string(row.line) + " Write data to the device failed"));
        ExpectNoPassword(lines, "pw-not-for-the-log");
    }
}

// Six processes change six different keys of the policy record at once,
// again and again: each round, every change is in the file.
TEST_F(SaveTest, ConcurrentKeysApplyKeepEveryChange) {
    const char *keys[] = {"proxy_user",  "proxy_pwd",      "proxy_enabled",
                          "adv_enabled", "bypass_enabled", "auth_enabled"};
    constexpr int kRounds = 50;
    std::string first_lost;  // the first round's text where it parts from the expected one
    int failed = 0;
    for (int round = 0; round < kRounds; ++round) {
        const bool on = round % 2 == 0;
        WriteConf(std::string("proxy_user=x\nproxy_pwd=x\nproxy_enabled=") + (on ? "no" : "yes") +
                  "\nadv_enabled=" + (on ? "no" : "yes") + "\nbypass_enabled=" +
                  (on ? "no" : "yes") + "\nauth_enabled=" + (on ? "no" : "yes") + "\nkeep=1\n");
        int go[2];
        ASSERT_EQ(::pipe(go), 0);
        std::vector<pid_t> pids;
        for (int p = 0; p < 6; ++p) {
            pid_t pid = ::fork();
            if (pid == 0) {
                ::close(go[1]);
                char c;
                (void)!::read(go[0], &c, 1);
                const std::string value =
                    p < 2 ? "r" + std::to_string(round) + "p" + std::to_string(p)
                    : on  ? "yes"
                          : "no";
                const char *key = keys[p];
                const char *v = value.c_str();
                ::_exit(VELKProxyKeysApply(&key, &v, 1) == 0 ? 0 : 1);
            }
            pids.push_back(pid);
        }
        ::close(go[0]);
        ::close(go[1]);
        for (pid_t pid : pids)
            if (sandbox::Wait(pid) != 0) ++failed;
        const std::string r = std::to_string(round);
        const std::string s = on ? "yes" : "no";
        const std::string expected = key_lines::SavedLines(-1, {{"proxy_user", "r" + r + "p0"},
                                                                {"proxy_pwd", "r" + r + "p1"},
                                                                {"proxy_enabled", s},
                                                                {"adv_enabled", s},
                                                                {"bypass_enabled", s},
                                                                {"auth_enabled", s}}) +
                                     "keep=1\n";
        if (first_lost.empty())
            first_lost =
                key_lines::FirstDifference("round " + r + ", " + kConf, expected, Bytes(kConf));
        EXPECT_EQ(Bytes(kCache), Bytes(kConf));
    }
    EXPECT_EQ(first_lost, "");
    EXPECT_EQ(failed, 0);
    EXPECT_THAT(LogMessages(), IsEmpty());
}

}  // namespace

namespace {

// A lock file that an older version or an administrator's touch left
// readable: each of three savers finds it unsafe and replaces it, and none
// may remove the new lock that another one already holds.
TEST_F(SaveTest, SaversReplacingAnUnsafeLockNeverTakeItFromEachOther) {
    // The lock that removed by name what another saver held lost about one
    // change in ten trials here.
    constexpr int kTrials = 1000;
    const char *keys[] = {"proxy_user", "proxy_pwd", "adv_enabled"};
    int lost = 0, failed = 0;
    std::string first_lost;  // the first trial's text where it parts from the expected one
    for (int trial = 0; trial < kTrials && !HasFailure(); ++trial) {
        sandbox::WriteFile(kLock, "", 0644);
        WriteConf("proxy_user=x\nproxy_pwd=x\nadv_enabled=no\n");
        int go[2];
        ASSERT_EQ(::pipe(go), 0);
        pid_t pids[3];
        const std::string t = std::to_string(trial);
        for (int p = 0; p < 3; ++p) {
            pids[p] = ::fork();
            if (pids[p] == 0) {
                ::close(go[1]);
                char c;
                (void)!::read(go[0], &c, 1);
                const std::string value = p < 2 ? "t" + t : "yes";
                const char *v = value.c_str();
                ::_exit(VELKProxyKeysApply(&keys[p], &v, 1) == 0 ? 0 : 1);
            }
        }
        ::close(go[0]);
        ::close(go[1]);
        for (pid_t pid : pids)
            if (sandbox::Wait(pid) != 0) ++failed;
        const std::string diff = key_lines::FirstDifference(
            "trial " + t + ", " + kConf,
            key_lines::SavedLines(
                -1, {{"proxy_user", "t" + t}, {"proxy_pwd", "t" + t}, {"adv_enabled", "yes"}}),
            Bytes(kConf));
        if (!diff.empty()) ++lost;
        if (first_lost.empty()) first_lost = diff;
    }
    std::printf(
        "[  figures ] %d trials of 3 savers over an unsafe lock: %d changes lost, %d "
        "saves failed\n",
        kTrials, lost, failed);
    EXPECT_EQ(first_lost, "");
    EXPECT_EQ(failed, 0);
    struct stat st {};
    ASSERT_EQ(::stat(kLock, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_THAT(LogMessages(), IsEmpty());
}

}  // namespace
