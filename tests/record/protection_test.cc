// SPDX-License-Identifier: MIT
// Who may read the configuration and its copies, and who may hold the saves'
// lock: access lists survive saves and refreshes, a new configuration is
// never writable by others, and no other user can stall a save.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "save_support.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr uid_t kListedUid = sandbox::kOtherUid;  // named in the access list
constexpr uid_t kGroupMember = 65533;             // in the file's group only

// 0 when `uid` (with `gid` as its only group) may open `path` for reading.
int CanRead(uid_t uid, gid_t gid, const char *path) {
    return sandbox::RunAs(uid, gid, [path] {
        int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) return 1;
        ::close(fd);
        return 0;
    });
}

// The access list as the acl tools print it.
std::string AccessList(const char *path) {
    const std::string command = std::string("getfacl -cpn ") + path + " > /etc/acl.out 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << Bytes("/etc/acl.out");
    return Bytes("/etc/acl.out");
}

mode_t ModeOf(const char *path) {
    struct stat st {};
    EXPECT_EQ(::stat(path, &st), 0) << path;
    return st.st_mode & 07777;
}

TEST_F(SaveTest, AccessListOfTheConfigurationSurvivesRefreshesAndSaves) {
    if (!sandbox::CanSwitchUsers()) GTEST_SKIP() << "needs real root to switch users";
    WriteConf("proxy_pwd=s3cret\nforeign=1\n", 0600);
    ASSERT_EQ(::chown(kConf, 0, 0), 0);
    const std::string command = std::string("setfacl -m u:") + std::to_string(kListedUid) + ":r " +
                                kConf + " 2>/etc/acl.err";
    ASSERT_EQ(std::system(command.c_str()), 0) << Bytes("/etc/acl.err");
    const std::string list = AccessList(kConf);
    ASSERT_NE(list.find("user:" + std::to_string(kListedUid) + ":r--"), std::string::npos) << list;
    // The group bits show the list's mask, not the group's own entry.
    ASSERT_EQ(ModeOf(kConf), 0640u);
    ASSERT_EQ(CanRead(kGroupMember, 0, kConf), 1);
    ASSERT_EQ(CanRead(kListedUid, kListedUid, kConf), 0);

    // The refresh gives the cache the same list.
    ConfListFree(ConfFile2List(kConf));
    EXPECT_EQ(AccessList(kCache), list);
    EXPECT_EQ(CanRead(kGroupMember, 0, kCache), 1);
    EXPECT_EQ(CanRead(kListedUid, kListedUid, kCache), 0);
    // The listed user reads the configuration through it.
    EXPECT_EQ(sandbox::RunAs(kListedUid, kListedUid,
                             [] {
                                 Setting rec(VELKProxySettingInit());
                                 return rec && std::string(rec->szPwd) == "s3cret" ? 0 : 1;
                             }),
              0);

    // A save gives the new file the list; so does the refresh after it.
    ASSERT_EQ(SavePolicyU1(), 0);
    EXPECT_EQ(AccessList(kConf), list);
    EXPECT_EQ(ModeOf(kConf), 0640u);
    EXPECT_EQ(CanRead(kGroupMember, 0, kConf), 1);
    EXPECT_EQ(CanRead(kListedUid, kListedUid, kConf), 0);
    EXPECT_EQ(AccessList(kCache), list);
    EXPECT_EQ(CanRead(kGroupMember, 0, kCache), 1);
    EXPECT_THAT(LogMessages(), IsEmpty());
}

TEST_F(SaveTest, NewConfigurationIsNeverWritableByOthersWhateverTheUmask) {
    for (mode_t mask : {0000, 0002, 0022, 0077}) {
        SCOPED_TRACE(testing::Message() << "umask " << std::oct << mask);
        sandbox::RemoveAll(kConf);
        sandbox::RemoveAll(kCache);
        mode_t old = ::umask(mask);
        int saved = SaveServerH1();
        ::umask(old);
        ASSERT_EQ(saved, 0);
        EXPECT_EQ(ModeOf(kConf), 0644u & ~mask);
    }
}

// A lock file that another user could open is replaced, whatever it is; the
// planted target of a link is left alone.
TEST_F(SaveTest, UnsafeLockFileIsReplaced) {
    sandbox::WriteFile("/etc/victim", "victim\n", 0644);
    const struct {
        const char *name;
        void (*plant)();
    } rows[] = {
        {"readable by others", [] { sandbox::WriteFile(kLock, "", 0644); }},
        {"writable by the group", [] { sandbox::WriteFile(kLock, "", 0620); }},
        {"another user's",
         [] {
             sandbox::WriteFile(kLock, "", 0600);
             if (sandbox::CanSwitchUsers())
                 ASSERT_EQ(::chown(kLock, sandbox::kOtherUid, sandbox::kOtherGid), 0);
             else
                 ASSERT_EQ(::chmod(kLock, 0666), 0);
         }},
        {"a symbolic link", [] { ASSERT_EQ(::symlink("/etc/victim", kLock), 0); }},
        {"a FIFO", [] { ASSERT_EQ(::mkfifo(kLock, 0600), 0); }},
        {"a second link",
         [] {
             sandbox::WriteFile("/etc/lock-twin", "", 0600);
             ASSERT_EQ(::link("/etc/lock-twin", kLock), 0);
         }},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        sandbox::RemoveAll(kLock);
        sandbox::RemoveAll("/etc/lock-twin");
        WriteConf("foreign=1\n");
        row.plant();
        EXPECT_EQ(SaveServerH1(), 0);
        EXPECT_EQ(Bytes(kConf), "http_host=h1.example\nhttp_port=8080\nforeign=1\n");
        struct stat st {};
        ASSERT_EQ(::lstat(kLock, &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(st.st_uid, ::geteuid());
        EXPECT_EQ(st.st_nlink, 1u);
        EXPECT_EQ(Bytes("/etc/victim"), "victim\n");
        EXPECT_THAT(LogMessages(), IsEmpty());
    }
}

// A lock that another process holds on and on: the save waits a few
// seconds, then gives up with its failure line and changes nothing.
TEST_F(SaveTest, LockHeldForeverFailsTheSaveAfterABoundedWait) {
    WriteConf("foreign=1\n");
    ASSERT_EQ(SaveServerH1(), 0);  // makes the lock file
    const std::string before = Bytes(kConf);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        int fd = ::open(kLock, O_RDWR | O_CLOEXEC);
        if (fd < 0 || ::flock(fd, LOCK_SH) != 0) ::_exit(1);
        char go = 1;
        if (::write(ready[1], &go, 1) != 1) ::_exit(1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char go = 0;
    ASSERT_EQ(::read(ready[0], &go, 1), 1);
    ::close(ready[0]);
    LogMessages();
    for (const Saver &saver : kSavers) {
        SCOPED_TRACE(saver.name);
        EXPECT_EQ(saver.save(), -1);
        EXPECT_THAT(LogMessages(),
                    ElementsAre(std::string(saver.file) + ":" + std::to_string(saver.rename_line) +
                                " Write data to the device failed"));
        EXPECT_EQ(Bytes(kConf), before);
    }
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    // Released, the lock is there to take.
    EXPECT_EQ(SavePolicyU1(), 0);
}

// An access list of hundreds of entries and a long security label, each
// larger than any fixed buffer would hold: a save and a refresh keep them.
TEST_F(SaveTest, LargeAccessListsAndLabelsAreKept) {
    if (!sandbox::CanSwitchUsers())
        GTEST_SKIP() << "needs real root: the entries name uids that a user namespace of one id "
                        "cannot map";
    WriteConf("proxy_pwd=s3cret\nforeign=1\n", 0600);
    std::string entries;
    for (int uid = 20000; uid < 20700; ++uid) entries += "u:" + std::to_string(uid) + ":r\n";
    sandbox::WriteFile("/etc/acl.entries", entries, 0600);
    ASSERT_EQ(std::system("setfacl -M /etc/acl.entries /etc/proxy.conf 2>/etc/acl.err"), 0)
        << Bytes("/etc/acl.err");
    const std::string list = AccessList(kConf);
    ASSERT_NE(list.find("user:20699:r--"), std::string::npos) << list;
    // Above the one page that the list was read into before.
    ASSERT_GT(::getxattr(kConf, "system.posix_acl_access", nullptr, 0), 4096);
    const std::string label(1000, 'L');
    const bool labels = ::setxattr(kConf, "security.SMACK64", label.data(), label.size(), 0) == 0;

    ConfListFree(ConfFile2List(kConf));
    EXPECT_EQ(AccessList(kCache), list);
    ASSERT_EQ(SavePolicyU1(), 0);
    EXPECT_EQ(AccessList(kConf), list);
    EXPECT_EQ(AccessList(kCache), list);
    if (labels) {
        std::string got(2000, '\0');
        ssize_t n = ::getxattr(kConf, "security.SMACK64", got.data(), got.size());
        ASSERT_GT(n, 0);
        got.resize(static_cast<std::size_t>(n));
        EXPECT_EQ(got, label);
    }
    std::printf("[  figures ] an access list of %zd bytes kept%s\n",
                ::getxattr(kConf, "system.posix_acl_access", nullptr, 0),
                labels ? ", and a label of 1000 bytes" : "; labels not supported here");
    EXPECT_THAT(LogMessages(), IsEmpty());
}

}  // namespace
