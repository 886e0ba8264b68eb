// SPDX-License-Identifier: MIT
// Every way a save can fail, made real: the result, the log line or its
// absence, and what /etc/proxy.conf holds afterwards.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "save_support.h"
#include "velkproxy.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr char kPassword[] = "pw-not-for-the-log";
const std::string kBefore = std::string("proxy_pwd=") + kPassword + "\nhttp_host=old\nforeign=1\n";

std::string Message(const Saver &saver, int line, const std::string &text) {
    return std::string(saver.file) + ":" + std::to_string(line) + " " + text;
}

class SaveFault : public SaveTest {
protected:
    // After the fault is lifted a load sees what the configuration holds.
    static void ExpectLoadsAgreeWithTheFile() {
        Setting policy(VELKProxySettingInit());
        ASSERT_NE(policy, nullptr);
        Info server(VELKProxyInfoInit(PROXY_TYPE_HTTP));
        ASSERT_NE(server, nullptr);
        std::string text = Bytes(kConf);
        auto value = [&](const std::string &key) {
            size_t at = text.rfind(key + "=");
            return at == std::string::npos ? std::string()
                                           : text.substr(at + key.size() + 1,
                                                         text.find('\n', at) - at - key.size() - 1);
        };
        EXPECT_EQ(policy->szPwd, value("proxy_pwd"));
        EXPECT_EQ(server->szHost, value("http_host"));
    }

public:
    // Faults and their removal, as rows of the tables below name them.
    void BreakCopyProgram() { ReplaceCopyProgram("#!/bin/sh\nexec /etc/cp.real \"$@\"\n", 0644); }
    void FailCopyProgram() { ReplaceCopyProgram("#!/bin/sh\nexit 1\n"); }
    void MendCopyProgram() { RestoreCopyProgram(); }
    void BlockCache() { SandboxTest::BlockCache(); }
    void UnblockCache() { sandbox::RemoveAll(kCache); }
    // One page: a text of more than 4096 bytes cannot be copied into it.
    void FillTmp() { ASSERT_TRUE(mounts_.Tmpfs("/tmp", "size=4k,mode=1777")); }
    void EmptyTmp() { ASSERT_TRUE(mounts_.Unmount("/tmp")); }

    // A save with the fault in place (and then `then`) fails with its
    // refresh's log line.
    void ExpectRefreshFails(const Saver &saver, void (SaveFault::*plant)(),
                            void (SaveFault::*lift)(), void (*then)() = nullptr) {
        (this->*plant)();
        if (then != nullptr) then();
        int result = saver.save();
        auto lines = LogMessages();
        (this->*lift)();
        EXPECT_EQ(result, -1);
        EXPECT_THAT(lines, ElementsAre(Message(saver, saver.refresh_line,
                                               "Write data to the device failed")));
        ExpectNoPassword(lines, kPassword);
    }
};

TEST_F(SaveFault, TemporaryFileThatCannotBeOpenedFailsWithoutALogLine) {
    const struct {
        const char *name;
        void (*plant)();
    } rows[] = {
        {"a directory",
         [] {
             ASSERT_EQ(::mkdir(kConfNew, 0755), 0);
             sandbox::WriteFile(std::string(kConfNew) + "/entry", "", 0644);
         }},
        // Opened without blocking: no reader, no hang.
        {"a FIFO", [] { ASSERT_EQ(::mkfifo(kConfNew, 0600), 0); }},
    };
    for (const auto &row : rows)
        for (const Saver &saver : kSavers) {
            SCOPED_TRACE(std::string(row.name) + ", " + saver.name);
            sandbox::RemoveAll(kConfNew);
            WriteConf(kBefore);
            row.plant();
            EXPECT_EQ(saver.save(), -1);
            EXPECT_EQ(Bytes(kConf), kBefore);
            EXPECT_THAT(LogMessages(), IsEmpty());
            sandbox::RemoveAll(kConfNew);
            ExpectLoadsAgreeWithTheFile();
        }
}

// A full device in the temporary file's place: whichever write first needs
// the device fails.  Lines are written in blocks of a few kilobytes, so a
// line longer than that fails where it stands.
TEST_F(SaveFault, FullDeviceFailsAnOwnLineACarriedLineOrTheClose) {
    const std::string long_text(6000, 'x');
    const struct {
        const char *name;
        std::string before;
        std::function<int()> save;
        std::vector<std::string> log;
    } rows[] = {
        {"own line",
         kBefore,
         [] { return SaveServer(PROXY_TYPE_HTTP, std::string(100000, 'h'), "80"); },
         {}},
        {"carried password line: its value stays out of the log",
         std::string("http_host=old\nproxy_pwd=") + kPassword + long_text + "\nforeign=1\n",
         [] { return SaveServer(PROXY_TYPE_HTTP, "h", "80"); },
         {"proxy_info_apply.cc:55 Write data to the device failed, "
          "ppKVCurr->szKey=[proxy_pwd], ppKVCurr->szValue=[]"}},
        {"carried foreign line",
         "proxy_user=a\nnote=" + long_text + "\nforeign=1\n",
         [] {
             return SavePolicy("u", kPassword, {1, 0, 1, 0});
         },
         {"proxy_setting_apply.cc:58 Write data to the device failed, "
          "ppKVCurr->szKey=[note], ppKVCurr->szValue=[" +
          long_text + "]"}},
        {"close: every line fits the buffer",
         kBefore,
         [] {
             return SavePolicy("u", kPassword, {1, 0, 1, 0});
         },
         {}},
    };
    if (!sandbox::CanSwitchUsers()) GTEST_SKIP() << "device nodes need real root";
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        sandbox::RemoveAll(kConfNew);
        // A hand edit, seen by loads once the cache is gone.
        sandbox::RemoveAll(kCache);
        WriteConf(row.before);
        // A node of our own, not the bound /dev/full: nothing done to it can
        // reach the machine's device.
        ASSERT_EQ(::mknod(kConfNew, S_IFCHR | 0600, ::makedev(1, 7)), 0) << std::strerror(errno);
        EXPECT_EQ(row.save(), -1);
        EXPECT_EQ(Bytes(kConf), row.before);
        auto lines = LogMessages();
        EXPECT_EQ(lines, row.log);
        ExpectNoPassword(lines, kPassword);
        struct stat st;
        ASSERT_EQ(::lstat(kConfNew, &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode));  // never renamed into place
        sandbox::RemoveAll(kConfNew);
        ExpectLoadsAgreeWithTheFile();
    }
}

TEST_F(SaveFault, RenameThatFailsIsLoggedAndLeavesTheConfiguration) {
    for (const Saver &saver : kSavers) {
        SCOPED_TRACE(saver.name);
        // A directory with an entry cannot be replaced by a file.
        sandbox::RemoveAll(kConf);
        ASSERT_EQ(::mkdir(kConf, 0755), 0);
        sandbox::WriteFile(std::string(kConf) + "/entry", "kept", 0644);
        EXPECT_EQ(saver.save(), -1);
        EXPECT_THAT(LogMessages(), ElementsAre(Message(saver, saver.rename_line,
                                                       "Write data to the device failed")));
        EXPECT_EQ(Bytes(std::string(kConf) + "/entry"), "kept");
        // The temporary file stays, holding what the save meant to write.
        EXPECT_EQ(Bytes(kConfNew), saver.own_lines);
        sandbox::RemoveAll(kConf);

        // A mount point: the file that is there cannot be replaced.
        WriteConf(kBefore);
        ASSERT_TRUE(mounts_.Bind(kConf, kConf));
        EXPECT_EQ(saver.save(), -1);
        auto lines = LogMessages();
        EXPECT_THAT(lines, ElementsAre(Message(saver, saver.rename_line,
                                               "Write data to the device failed")));
        ExpectNoPassword(lines, kPassword);
        EXPECT_EQ(Bytes(kConf), kBefore);
        ASSERT_TRUE(mounts_.Unmount(kConf));
        EXPECT_EQ(Bytes(kConf), kBefore);
        ExpectLoadsAgreeWithTheFile();
    }
}

// Faults that hit the refresh after the rename only: the new file is in
// place, the result is -1, and once the fault is gone a load sees the file.
TEST_F(SaveFault, RefreshAfterTheRenameThatFailsIsLoggedAndLeavesTheNewFile) {
    const struct {
        const char *name;
        std::optional<std::string> before;  // nullopt: no configuration
        void (SaveFault::*plant)();
        void (SaveFault::*lift)();
    } rows[] = {
        // No configuration before: the first refresh makes the empty cache
        // without the copy program.
        {"copy program cannot be started", std::nullopt, &SaveFault::BreakCopyProgram,
         &SaveFault::MendCopyProgram},
        // The old text fits in /tmp, the new one, a little longer, does not.
        {"no room in /tmp for the new text", "k=" + std::string(4090, 'k') + "\n",
         &SaveFault::FillTmp, &SaveFault::EmptyTmp},
    };
    for (const auto &row : rows)
        for (const Saver &saver : kSavers) {
            SCOPED_TRACE(std::string(row.name) + ", " + saver.name);
            sandbox::RemoveAll(kConf);
            sandbox::RemoveAll(kCache);
            if (row.before) WriteConf(*row.before);
            ExpectRefreshFails(saver, row.plant, row.lift);
            EXPECT_EQ(Bytes(kConf), saver.own_lines + row.before.value_or(""));
            ExpectLoadsAgreeWithTheFile();
        }
}

// Nothing in /tmp stops a save: it reads the file it replaces, not the
// cache, and a fault there fails only the refresh after the rename.
TEST_F(SaveFault, FaultsInTmpFailOnlyTheRefreshAfterTheRename) {
    const struct {
        const char *name;
        void (SaveFault::*plant)();
        void (SaveFault::*lift)();
    } rows[] = {
        {"copy program cannot be started", &SaveFault::BreakCopyProgram,
         &SaveFault::MendCopyProgram},
        {"copy program fails", &SaveFault::FailCopyProgram, &SaveFault::MendCopyProgram},
        {"cache path a directory with an entry", &SaveFault::BlockCache, &SaveFault::UnblockCache},
        {"no room in /tmp for the copy", &SaveFault::FillTmp, &SaveFault::EmptyTmp},
    };
    const std::string padding = "padding=" + std::string(5000, 'p') + "\n";
    for (const auto &row : rows)
        for (const Saver &saver : kSavers) {
            SCOPED_TRACE(std::string(row.name) + ", " + saver.name);
            // What the cache holds is older than the file: the file counts.
            sandbox::RemoveAll(kCache);
            WriteConf(kBefore + padding);
            ExpectRefreshFails(saver, row.plant, row.lift, [] {
                if (!sandbox::Exists(kCache))
                    sandbox::WriteFile(kCache, "stale=1\nhttp_host=stale\n", 0644);
            });
            const std::string carried =
                saver.save == SaveServerH1 ? std::string("proxy_pwd=") + kPassword + "\nforeign=1\n"
                                           : std::string("http_host=old\nforeign=1\n");
            EXPECT_EQ(Bytes(kConf), saver.own_lines + carried + padding);
            EXPECT_FALSE(sandbox::Exists(kConfNew));
            ExpectLoadsAgreeWithTheFile();
        }
}

// Another process holds the saves' lock for seven seconds, replacing the
// configuration each second as a queue of other saves would, or not at all,
// as a stuck holder would.
pid_t HoldTheLock(bool replacing) {
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        int fd = ::open(kLock, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
        (void)!::write(ready[1], "x", 1);
        for (int second = 0; second < 7; ++second) {
            ::sleep(1);
            if (!replacing) continue;
            std::string other = std::string(kConf) + ".other";
            sandbox::WriteFile(other, "foreign=" + std::to_string(second) + "\n", 0644);
            if (::rename(other.c_str(), kConf) != 0) ::_exit(1);
        }
        ::_exit(0);
    }
    ::close(ready[1]);
    char c;
    bool locked = ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
    return locked ? pid : -1;
}

TEST_F(SaveFault, WaitsForTheLockWhileOtherSavesEndAndGivesUpOnAStuckHolder) {
    const Saver &saver = kSavers[1];
    sandbox::WriteFile(kConf, "foreign=before\n", 0644);

    pid_t holder = HoldTheLock(true);
    ASSERT_GT(holder, 0);
    EXPECT_EQ(saver.save(), 0);
    EXPECT_EQ(sandbox::Wait(holder), 0);
    // Saved after the holder's last change, which it carries over.
    EXPECT_EQ(Bytes(kConf), std::string(saver.own_lines) + "foreign=6\n");
    EXPECT_THAT(LogMessages(), IsEmpty());

    holder = HoldTheLock(false);
    ASSERT_GT(holder, 0);
    EXPECT_EQ(saver.save(), -1);
    EXPECT_THAT(LogMessages(),
                ElementsAre(Message(saver, saver.rename_line, "Write data to the device failed")));
    EXPECT_EQ(Bytes(kConf), std::string(saver.own_lines) + "foreign=6\n");
    EXPECT_EQ(sandbox::Wait(holder), 0);
}

}  // namespace
