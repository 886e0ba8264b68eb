// SPDX-License-Identifier: MIT
// No file that a save writes lets another user read what /etc/proxy.conf
// does not let them read, whatever the caller's umask.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "save_support.h"
#include "velkproxy.h"

namespace {

// 1 when the other user can open `path` and read from it, 0 when not.
int OtherCanRead(const char *path) {
    int status = sandbox::RunAs(sandbox::kOtherUid, sandbox::kOtherGid, [path] {
        int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return 1;
        char c;
        ssize_t n = ::read(fd, &c, 1);
        ::close(fd);
        return n >= 0 ? 0 : 1;
    });
    EXPECT_TRUE(status == 0 || status == 1) << path << ": status " << status;
    return status == 0 ? 1 : 0;
}

TEST_F(SaveTest, NoFileItWritesIsReadableByAUserWhoCannotReadTheConfiguration) {
    if (!sandbox::CanSwitchUsers()) GTEST_SKIP() << "needs real root to switch users";
    const struct {
        mode_t mode;
        gid_t gid;
    } confs[] = {
        {0600, 0},
        {0640, 0},
        {0640, sandbox::kOtherGid},
        {0644, 0},
    };
    // The copy program's target is the cache's temporary file: its mode and
    // owner while the password is copied into it.
    ReplaceCopyProgram(
        "#!/bin/sh\n"
        "stat -L -c '%a %u' \"$2\" >> /etc/copy-targets\n"
        "exec /etc/cp.real \"$@\"\n");
    for (mode_t mask : {0000, 0022, 0077})
        for (const auto &conf : confs) {
            SCOPED_TRACE(testing::Message() << "umask " << std::oct << mask << ", " << conf.mode
                                            << " gid " << std::dec << conf.gid);
            for (const char *path : {kConf, kConfNew, kCache, kLock, "/etc/copy-targets"})
                sandbox::RemoveAll(path);
            WriteConf("proxy_pwd=secret\nforeign=1\n", conf.mode);
            ASSERT_EQ(::chown(kConf, 0, conf.gid), 0);
            const int may = OtherCanRead(kConf);
            EXPECT_EQ(may, conf.mode == 0644 || conf.gid != 0);

            // A save stopped part way through its writing (a file size
            // limit that the short configuration's copy stays under) leaves
            // its temporary file as it was created, the password in it.
            int stopped = sandbox::RunAs(0, 0, [mask] {
                ::signal(SIGXFSZ, SIG_IGN);
                rlimit limit{64, 64};
                ::setrlimit(RLIMIT_FSIZE, &limit);
                ::umask(mask);
                return SavePolicyU1() == -1 ? 0 : 1;
            });
            EXPECT_EQ(stopped, 0);
            EXPECT_NE(Bytes(kConfNew).find("pw-not-for-the-log"), std::string::npos);
            EXPECT_LE(OtherCanRead(kConfNew), may);
            EXPECT_EQ(Bytes(kConf), "proxy_pwd=secret\nforeign=1\n");

            // A save whose rename fails leaves its temporary file, whole.
            ASSERT_TRUE(mounts_.Bind(kConf, kConf));
            mode_t old = ::umask(mask);
            int failed = SavePolicyU1();
            ::umask(old);
            ASSERT_TRUE(mounts_.Unmount(kConf));
            EXPECT_EQ(failed, -1);
            EXPECT_EQ(Bytes(kConfNew), std::string(kPolicyU1Lines) + "foreign=1\n");
            EXPECT_LE(OtherCanRead(kConfNew), may);

            old = ::umask(mask);
            int saved = SaveServerH1();
            ::umask(old);
            ASSERT_EQ(saved, 0);
            struct stat st;
            ASSERT_EQ(::stat(kConf, &st), 0);
            EXPECT_EQ(st.st_mode & 07777, conf.mode);
            EXPECT_EQ(st.st_gid, conf.gid);
            EXPECT_EQ(OtherCanRead(kConf), may);
            EXPECT_LE(OtherCanRead(kCache), may);
            // Nobody else may take the saves' lock, nor read it.
            EXPECT_EQ(OtherCanRead(kLock), 0);

            std::istringstream targets(Bytes("/etc/copy-targets"));
            int copies = 0;
            for (std::string mode, uid; targets >> mode >> uid; ++copies) {
                EXPECT_EQ(mode, "600");
                EXPECT_EQ(uid, "0");
            }
            // Saves read the configuration itself; only the good one
            // refreshes the cache, after its rename.
            EXPECT_EQ(copies, 1);
            LogMessages();
        }
}

// Puts the readers' group into the sandbox's /etc/group, or takes it out.
void ReadersGroup(bool present, gid_t gid) {
    std::string groups = sandbox::ReadFile("/etc/group").value_or("");
    for (std::size_t at; (at = groups.find("velkproxy:x:")) != std::string::npos;)
        groups.erase(at, groups.find('\n', at) + 1 - at);
    if (present) groups += "velkproxy:x:" + std::to_string(gid) + ":\n";
    sandbox::WriteFile("/etc/group", groups, 0644);
}

// A save that creates the configuration with a password in it never makes
// it readable by others: 0640 for root and the readers' group where the
// group exists, else 0600.  Without a password, creation gives the mode; an
// existing file keeps its own.
TEST_F(SaveTest, ANewConfigurationWithAPasswordIsReadableOnlyByItsReaders) {
    if (!sandbox::CanSwitchUsers())
        GTEST_SKIP() << "needs real root: the readers' group is a gid that a user namespace of "
                        "one id cannot map";
    constexpr gid_t kReaders = 4343;
    const struct {
        const char *what;
        const char *key, *value;
        bool group;
        mode_t mask;
        mode_t mode;
        gid_t gid;
    } rows[] = {
        {"a password, the group", "proxy_pwd", "secret", true, 0022, 0640, kReaders},
        {"a password, no group", "proxy_pwd", "secret", false, 0022, 0600, 0},
        {"a password, umask 0", "proxy_pwd", "secret", false, 0000, 0600, 0},
        {"an empty password, the group", "proxy_pwd", "", true, 0022, 0644, 0},
        {"no password, the group", "proxy_user", "u", true, 0022, 0644, 0},
        {"no password, umask 077", "proxy_user", "u", false, 0077, 0600, 0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        for (const char *path : {kConf, kCache}) sandbox::RemoveAll(path);
        ReadersGroup(row.group, kReaders);
        mode_t old = ::umask(row.mask);
        int saved = ApplyKeys({{row.key, row.value}});
        ::umask(old);
        ASSERT_EQ(saved, 0);
        struct stat st;
        ASSERT_EQ(::stat(kConf, &st), 0);
        EXPECT_EQ(st.st_mode & 07777, row.mode);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_gid, row.gid);
    }
    // An existing file keeps its protection, a password added or not.
    ReadersGroup(true, kReaders);
    WriteConf("proxy_user=u\n", 0644);
    ASSERT_EQ(ApplyKeys({{"proxy_pwd", "secret"}}), 0);
    struct stat st;
    ASSERT_EQ(::stat(kConf, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(st.st_gid, 0u);
    ReadersGroup(false, kReaders);
    LogMessages();
}

}  // namespace
