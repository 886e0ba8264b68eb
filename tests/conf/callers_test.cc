// SPDX-License-Identifier: MIT
// Who reads and what lies in /tmp: every caller gets the configuration's
// content whenever it may read /etc/proxy.conf, whatever it does with its
// signals and whatever another user or a fault left at the cache path.
#include <dirent.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixture.h"
#include "key_lines.h"
#include "velkproxy.h"

namespace {

using ::testing::Each;
using ::testing::IsEmpty;

constexpr uid_t kPlanterUid = 65533;
constexpr char kConfText[] = "proxy_enabled=yes\nhttp_host=proxy.example\nproxy_user=alice\n";
constexpr char kCacheText[] = "from=cache\n";
constexpr char kLine105[] = "proxy_internal_lib_conf.cc:105 Write data to the device failed";
constexpr char kLine109[] = "proxy_internal_lib_conf.cc:109 Read data from the device failed";
constexpr int kReads = 20;

std::string Entries() {
    std::string out;
    ConfKV *list = ConfFile2List(kConf);
    for (ConfKV *kv = list; kv != nullptr; kv = kv->pNext)
        out += std::string(kv->szKey) + "=" + kv->szValue + "\n";
    ConfListFree(list);
    return out;
}

// ---------------------------------------------------------------------------
// Callers: each runs in a child process of its own, set up as the row says.

enum class Caller { kRoot, kOtherUser, kIgnoresChld, kNoCldWait, kReaper, kStorm };

pid_t g_self = 0;
volatile sig_atomic_t g_handler_in_child = 0;

void Reap(int) {
    int saved = errno;
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    errno = saved;
}

// The copy child shares our memory until its exec: a handler that ran there
// would count here.
void Count(int) {
    if (::getpid() != g_self) g_handler_in_child = g_handler_in_child + 1;
}

// Refuses getrandom(2) with EPERM, as a restrictive seccomp profile does.
bool RefuseGetrandom() {
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_getrandom, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog prog{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0)
        return false;
    char byte;
    return ::getrandom(&byte, 1, GRND_NONBLOCK) == -1 && errno == EPERM;
}

// Runs `body` as `caller` in a child; its text comes back ("" when all was
// as expected), with a note when a handler of ours ran in the copy child.
std::string RunCaller(Caller caller, bool no_getrandom, const std::function<std::string()> &body) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return "pipe failed";
    pid_t pid = ::fork();
    if (pid < 0) return "fork failed";
    if (pid == 0) {
        ::close(pipe_fds[0]);
        g_self = ::getpid();
        pid_t storm = -1;
        struct sigaction action {};
        switch (caller) {
            case Caller::kRoot:
                break;
            case Caller::kOtherUser:
                if (::setgid(sandbox::kOtherGid) != 0 || ::setuid(sandbox::kOtherUid) != 0)
                    ::_exit(125);
                break;
            case Caller::kIgnoresChld:
                ::signal(SIGCHLD, SIG_IGN);
                break;
            case Caller::kNoCldWait:
                action.sa_handler = SIG_DFL;
                action.sa_flags = SA_NOCLDWAIT;
                ::sigaction(SIGCHLD, &action, nullptr);
                break;
            case Caller::kReaper:
                action.sa_handler = Reap;
                action.sa_flags = SA_RESTART;
                ::sigaction(SIGCHLD, &action, nullptr);
                break;
            case Caller::kStorm:
                // To the whole process group, as a terminal sends: the
                // copy program's children get it too.  Ignored by default,
                // so the copy program itself carries on.
                action.sa_handler = Count;  // no SA_RESTART: waits are interrupted
                ::sigaction(SIGWINCH, &action, nullptr);
                if (::setpgid(0, 0) != 0) ::_exit(124);
                storm = ::fork();
                if (storm == 0) {
                    ::signal(SIGWINCH, SIG_IGN);
                    for (;;) ::kill(-g_self, SIGWINCH);
                }
                break;
        }
        std::string out;
        if (no_getrandom && !RefuseGetrandom()) out = "the seccomp filter is not in force";
        if (out.empty()) out = body();
        if (storm > 0) {
            ::kill(storm, SIGKILL);
            ::waitpid(storm, nullptr, 0);
        }
        if (g_handler_in_child != 0)
            out += "handler ran in the copy child " + std::to_string(g_handler_in_child) + " times";
        if (!out.empty() && ::write(pipe_fds[1], out.data(), out.size()) < 0) ::_exit(3);
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(pipe_fds[0], buf, sizeof buf)) != 0)
        if (n > 0)
            out.append(buf, static_cast<std::size_t>(n));
        else if (errno != EINTR)
            break;
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        out += " (caller ended with status " + std::to_string(status) + ")";
    return out;
}

// ---------------------------------------------------------------------------
// Conditions at the cache path and in /tmp, made by the test (as root) and
// undone after each cell.

class CallerTest : public SandboxTest {
protected:
    void TearDown() override { Undo(); }

    void Undo() {
        if (planter_ > 0) {
            ::kill(planter_, SIGKILL);
            ::waitpid(planter_, nullptr, 0);
            planter_ = -1;
        }
        if (tmp_mounted_) {
            EXPECT_TRUE(mounts_.Unmount("/tmp"));
        }
        tmp_mounted_ = false;
        sandbox::RemoveAll(kCache);
    }

    void MountTmp(unsigned long flags, const char *options) {
        ASSERT_TRUE(mounts_.Mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV | flags, options));
        tmp_mounted_ = true;
    }

    // Another process plants an empty directory at the cache path again and
    // again, and takes it away.
    void PlantDirectoryInALoop() {
        planter_ = ::fork();
        ASSERT_GE(planter_, 0);
        if (planter_ == 0) {
            for (unsigned i = 0;; ++i) {
                ::mkdir(kCache, 0755);
                ::usleep(i % 4 * 100);
                ::rmdir(kCache);
            }
        }
    }

    pid_t planter_ = -1;
    bool tmp_mounted_ = false;
};

enum class Condition {
    kNoCache,
    kTrustedCache,
    kOthersCache,
    kNonEmptyDirectory,
    kEmptyDirectoryInALoop,
    kFullTmp,
    kReadOnlyTmp,
    kNoGetrandom,
};

// What the log may hold after kReads reads.
enum class Logged { kNothing, kEachRead, kSomeReads };

struct Expected {
    std::string answer;
    Logged logged = Logged::kNothing;
    const char *line = nullptr;
};

bool IsRoot(Caller caller) {
    return caller != Caller::kOtherUser;
}

Expected ExpectedFor(Condition condition, Caller caller) {
    switch (condition) {
        case Condition::kNoCache:
        case Condition::kOthersCache:
        case Condition::kNoGetrandom:
            return {kConfText};
        case Condition::kTrustedCache:
            // Its content wins, as ever.
            return {kCacheText};
        case Condition::kNonEmptyDirectory:
            // Root's refresh fails at the rename and reads its copy; another
            // user may not replace root's directory and reads the file.
            if (IsRoot(caller)) return {kConfText, Logged::kEachRead, kLine105};
            return {kConfText};
        case Condition::kEmptyDirectoryInALoop:
            return {kConfText, Logged::kSomeReads, kLine105};
        case Condition::kFullTmp:
            // The copy program runs out of room: a refresh that worked by
            // its rules, a cache that still cannot be opened.
            return {kConfText, Logged::kEachRead, kLine109};
        case Condition::kReadOnlyTmp:
            return {kConfText, Logged::kEachRead, kLine105};
    }
    return {};
}

TEST_F(CallerTest, EveryCallerReadsTheConfigurationWhateverIsInTmp) {
    const struct {
        const char *name;
        Caller caller;
    } callers[] = {
        {"root", Caller::kRoot},
        {"another user", Caller::kOtherUser},
        {"SIGCHLD ignored", Caller::kIgnoresChld},
        {"SA_NOCLDWAIT", Caller::kNoCldWait},
        {"a reaper in a SIGCHLD handler", Caller::kReaper},
        {"under a signal storm", Caller::kStorm},
    };
    const struct {
        const char *name;
        Condition condition;
    } conditions[] = {
        {"no cache", Condition::kNoCache},
        {"a trusted cache", Condition::kTrustedCache},
        {"another user's cache", Condition::kOthersCache},
        {"a non-empty directory", Condition::kNonEmptyDirectory},
        {"an empty directory planted again in a loop", Condition::kEmptyDirectoryInALoop},
        {"a full /tmp", Condition::kFullTmp},
        {"a read-only /tmp", Condition::kReadOnlyTmp},
        {"getrandom refused by a seccomp filter", Condition::kNoGetrandom},
    };
    for (const auto &c : conditions)
        for (const auto &who : callers) {
            SCOPED_TRACE(std::string(who.name) + ", " + c.name);
            const bool switches = sandbox::CanSwitchUsers();
            if (!switches &&
                (who.caller == Caller::kOtherUser || c.condition == Condition::kOthersCache))
                continue;  // needs real root to be or make another user
            Undo();
            WriteConf(kConfText);
            LogMessages();
            switch (c.condition) {
                case Condition::kNoCache:
                case Condition::kNoGetrandom:
                    break;
                case Condition::kTrustedCache:
                    sandbox::WriteFile(kCache, kCacheText, 0644);
                    break;
                case Condition::kOthersCache:
                    sandbox::WriteFile(kCache, "http_host=planted\n", 0644);
                    ASSERT_EQ(::chown(kCache, kPlanterUid, kPlanterUid), 0);
                    break;
                case Condition::kNonEmptyDirectory:
                    ASSERT_EQ(::mkdir(kCache, 0755), 0);
                    sandbox::WriteFile(std::string(kCache) + "/entry", "", 0644);
                    break;
                case Condition::kEmptyDirectoryInALoop:
                    PlantDirectoryInALoop();
                    break;
                case Condition::kFullTmp: {
                    MountTmp(0, "size=64k,mode=1777");
                    int fd = ::open("/tmp/filler", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
                    ASSERT_GE(fd, 0);
                    char block[4096] = {};
                    while (::write(fd, block, sizeof block) > 0) {
                    }
                    ::close(fd);
                    break;
                }
                case Condition::kReadOnlyTmp:
                    MountTmp(MS_RDONLY, "mode=1777");
                    break;
            }
            const Expected want = ExpectedFor(c.condition, who.caller);
            // Without a cache every read makes a copy, so that each one
            // depends on the copy program's status.
            const bool remove_each =
                c.condition == Condition::kNoCache || c.condition == Condition::kNoGetrandom;
            std::string wrong = RunCaller(who.caller, c.condition == Condition::kNoGetrandom, [&] {
                for (int i = 0; i < kReads; ++i) {
                    if (remove_each) ::unlink(kCache);
                    std::string got = Entries();
                    if (got != want.answer)
                        return "read " + std::to_string(i) + " gave [" + got + "]";
                }
                return std::string();
            });
            EXPECT_EQ(wrong, "");
            auto lines = LogMessages();
            switch (want.logged) {
                case Logged::kNothing:
                    EXPECT_THAT(lines, IsEmpty());
                    break;
                case Logged::kEachRead:
                    EXPECT_EQ(lines.size(), static_cast<std::size_t>(kReads));
                    EXPECT_THAT(lines, Each(std::string(want.line)));
                    break;
                case Logged::kSomeReads:
                    EXPECT_LE(lines.size(), static_cast<std::size_t>(kReads));
                    EXPECT_THAT(lines, Each(std::string(want.line)));
                    break;
            }
            EXPECT_EQ(sandbox::ReadFile(kConf), kConfText);
            if (c.condition == Condition::kOthersCache && !IsRoot(who.caller)) {
                // Not replaced, not trusted, and no copy made on each call.
                struct stat st {};
                ASSERT_EQ(::lstat(kCache, &st), 0);
                EXPECT_EQ(st.st_uid, kPlanterUid);
            }
        }
}

// Load, change one value, save: whatever the caller does with its signals,
// every save keeps the other values of the file, round after round.
TEST_F(CallerTest, LoadChangeSaveKeepsEveryValueForEveryCaller) {
    const Caller callers[] = {Caller::kRoot, Caller::kIgnoresChld, Caller::kNoCldWait,
                              Caller::kReaper, Caller::kStorm};
    constexpr char kBefore[] =
        "proxy_enabled=yes\nauth_enabled=yes\nproxy_pwd=s3cret\nproxy_user=alice\n"
        "http_host=proxy.example\n";
    auto after = [](const std::string &user) {
        return key_lines::SavedLines(-1, {{"proxy_user", user},
                                          {"proxy_pwd", "s3cret"},
                                          {"proxy_enabled", "yes"},
                                          {"auth_enabled", "yes"}}) +
               "http_host=proxy.example\n";
    };
    for (Caller caller : callers) {
        SCOPED_TRACE(static_cast<int>(caller));
        Undo();
        WriteConf(kBefore);
        std::string wrong = RunCaller(caller, false, [&] {
            for (int i = 0; i < kReads; ++i) {
                // Each load copies the configuration anew.
                ::unlink(kCache);
                VELK_PROXY_SETTING *rec = VELKProxySettingInit();
                const std::string user = "u" + std::to_string(i);
                bool saved =
                    rec != nullptr &&
                    VELKProxySettingAttrStrSet(rec, PROXY_SETTING_USER, user.c_str()) == 0 &&
                    VELKProxySettingApply(rec) == 0;
                VELKProxySettingFree(rec);
                if (!saved) return "round " + std::to_string(i) + ": the save failed";
                if (sandbox::ReadFile(kConf) != after(user))
                    return "round " + std::to_string(i) + " left [" +
                           sandbox::ReadFile(kConf).value_or("") + "]";
            }
            return std::string();
        });
        EXPECT_EQ(wrong, "");
        EXPECT_EQ(sandbox::ReadFile(kConf), after("u" + std::to_string(kReads - 1)));
        EXPECT_THAT(LogMessages(), IsEmpty());
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// A caller in a PID namespace of its own whose /proc is still the outer one:
// its process id there names another process, which holds files open on the
// descriptor numbers that the library's own files get.

namespace {

constexpr int kLowFd = 3;
constexpr int kHighFd = 40;

// Runs `body` as process 1 of a PID namespace nested in one whose /proc is
// mounted: in that /proc, process 1 is the holder, which keeps
// /etc/victim-N open as descriptor N for every N in kLowFd..kHighFd.  The
// body's text comes back ("" when all was as expected).
std::string RunInNestedPidNamespace(const std::function<std::string()> &body) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return "pipe failed";
    pid_t outer = ::fork();
    if (outer == 0) {
        if (::unshare(CLONE_NEWNS | CLONE_NEWPID) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            ::_exit(120);
        pid_t holder = ::fork();
        if (holder == 0) {
            if (::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
                ::_exit(121);
            for (int n = kLowFd; n <= kHighFd; ++n) {
                if (n == pipe_fds[1]) continue;
                std::string path = "/etc/victim-" + std::to_string(n);
                int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
                if (fd < 0 || ::write(fd, "victim\n", 7) != 7 || ::dup2(fd, n) != n) ::_exit(122);
                if (fd != n) ::close(fd);
            }
            pid_t caller = ::fork();
            if (caller == 0) {
                if (::unshare(CLONE_NEWPID) != 0) ::_exit(123);
                pid_t inner = ::fork();
                if (inner == 0) {
                    // Our descriptor numbers are free again, as in any caller.
                    for (int n = kLowFd; n <= kHighFd; ++n)
                        if (n != pipe_fds[1]) ::close(n);
                    std::string out = ::getpid() == 1 ? body() : "not process 1";
                    if (!out.empty() && ::write(pipe_fds[1], out.data(), out.size()) < 0)
                        ::_exit(3);
                    ::_exit(0);
                }
                ::_exit(sandbox::ExitCode(sandbox::Wait(inner)));
            }
            ::_exit(sandbox::ExitCode(sandbox::Wait(caller)));
        }
        ::_exit(sandbox::ExitCode(sandbox::Wait(holder)));
    }
    ::close(pipe_fds[1]);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) != 0;)
        if (n > 0)
            out.append(buf, static_cast<std::size_t>(n));
        else if (errno != EINTR)
            break;
    ::close(pipe_fds[0]);
    int code = sandbox::ExitCode(sandbox::Wait(outer));
    if (code != 0) out += " (ended with status " + std::to_string(code) + ")";
    return out;
}

std::vector<std::string> ChangedVictims() {
    std::vector<std::string> changed;
    for (int n = kLowFd; n <= kHighFd; ++n) {
        std::string path = "/etc/victim-" + std::to_string(n);
        auto text = sandbox::ReadFile(path);
        if (text && *text != "victim\n") changed.push_back(path + ": [" + *text + "]");
        sandbox::RemoveAll(path);
    }
    return changed;
}

TEST_F(CallerTest, CopyProgramWritesOnlyOurFileFromAPidNamespaceWithTheOuterProc) {
    WriteConf(kConfText);
    std::string wrong = RunInNestedPidNamespace([] {
        ::unlink(kCache);
        std::string got = Entries();
        return got == kConfText ? std::string() : "the read answered [" + got + "]";
    });
    EXPECT_EQ(wrong, "");
    EXPECT_THAT(ChangedVictims(), IsEmpty());
    EXPECT_EQ(sandbox::ReadFile(kCache), kConfText);
    EXPECT_THAT(LogMessages(), IsEmpty());

    wrong = RunInNestedPidNamespace([&] {
        ConfKV *list = ConfFile2List(kConf);
        ConfListFree(list);
        VELK_PROXY_INFO *rec = VELKProxyInfoInit(PROXY_TYPE_HTTP);
        bool ok = rec != nullptr && VELKProxyInfoAttrSet(rec, PROXY_INFO_PORT, "8080") == 0 &&
                  VELKProxyInfoApply(PROXY_TYPE_HTTP, rec) == 0;
        VELKProxyInfoFree(rec);
        return ok ? std::string() : std::string("the save failed");
    });
    EXPECT_EQ(wrong, "");
    EXPECT_THAT(ChangedVictims(), IsEmpty());
    const std::string after =
        "http_host=proxy.example\nhttp_port=8080\nproxy_enabled=yes\n"
        "proxy_user=alice\n";
    EXPECT_EQ(sandbox::ReadFile(kConf), after);
    EXPECT_EQ(sandbox::ReadFile(kCache), after);
    EXPECT_THAT(LogMessages(), IsEmpty());
}

}  // namespace

namespace {

// The names in /tmp under which root put another user's directory aside.
std::vector<std::string> AsideNames() {
    std::vector<std::string> names;
    if (DIR *dir = ::opendir("/tmp")) {
        while (dirent *e = ::readdir(dir))
            if (std::string(e->d_name).rfind("velkproxy.conf.aside.", 0) == 0)
                names.push_back(std::string("/tmp/") + e->d_name);
        ::closedir(dir);
    }
    return names;
}

// Another user's directory at the cache path, with a file and a link in it:
// root moves it aside whole and puts the cache in place, so that later
// loads run no copy program and log nothing, and saves answer 0.
TEST_F(CallerTest, RootMovesAnotherUsersDirectoryAsideAndPutsTheCacheInPlace) {
    if (!sandbox::CanSwitchUsers()) GTEST_SKIP() << "needs real root to be another user";
    WriteConf(kConfText);
    sandbox::RemoveAll("/etc/copies");
    sandbox::WriteFile("/etc/victim", "victim\n", 0600);
    ASSERT_EQ(sandbox::RunAs(kPlanterUid, kPlanterUid,
                             [] {
                                 if (::mkdir(kCache, 0755) != 0) return 1;
                                 int fd = ::open("/tmp/velkproxy.conf/mine",
                                                 O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
                                 if (fd < 0 || ::write(fd, "mine\n", 5) != 5) return 2;
                                 ::close(fd);
                                 return ::symlink("/etc/victim", "/tmp/velkproxy.conf/link");
                             }),
              0);
    ReplaceCopyProgram("#!/bin/sh\necho run >> /etc/copies\nexec /etc/cp.real \"$@\"\n");

    EXPECT_EQ(Entries(), kConfText);
    const auto aside = AsideNames();
    ASSERT_EQ(aside.size(), 1u);
    struct stat st {};
    ASSERT_EQ(::lstat(aside[0].c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, kPlanterUid);
    EXPECT_EQ(sandbox::ReadFile(aside[0] + "/mine"), "mine\n");
    char target[64] = {};
    EXPECT_GT(::readlink((aside[0] + "/link").c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "/etc/victim");
    EXPECT_EQ(sandbox::ReadFile("/etc/victim"), "victim\n");
    ASSERT_EQ(::lstat(kCache, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(sandbox::ReadFile(kCache), kConfText);
    EXPECT_EQ(sandbox::ReadFile("/etc/copies"), "run\n");

    for (int i = 0; i < kReads; ++i) EXPECT_EQ(Entries(), kConfText);
    EXPECT_EQ(sandbox::ReadFile("/etc/copies"), "run\n");
    EXPECT_THAT(LogMessages(), IsEmpty());

    // Planted again for a save: it answers 0.
    ASSERT_EQ(::unlink(kCache), 0);
    ASSERT_EQ(sandbox::RunAs(kPlanterUid, kPlanterUid,
                             [] {
                                 if (::mkdir(kCache, 0755) != 0) return 1;
                                 return ::mkdir("/tmp/velkproxy.conf/sub", 0755);
                             }),
              0);
    VELK_PROXY_INFO *rec = VELKProxyInfoInit(PROXY_TYPE_HTTP);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(VELKProxyInfoApply(PROXY_TYPE_HTTP, rec), 0);
    VELKProxyInfoFree(rec);
    EXPECT_EQ(AsideNames().size(), 2u);
    EXPECT_EQ(sandbox::ReadFile(kCache), sandbox::ReadFile(kConf));
    EXPECT_THAT(LogMessages(), IsEmpty());
    for (const auto &name : AsideNames()) sandbox::RemoveAll(name);
}

}  // namespace
