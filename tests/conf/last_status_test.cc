// SPDX-License-Identifier: MIT
// The calling thread's status: after each kind of failure of each function
// that can fail, the reason; after a success, none; in each thread its own.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fixture.h"
#include "records.h"
#include "sentinel.h"
#include "velkproxy.h"
#include "velkproxy_status_table.h"

namespace {

// Calls the public functions under arranged successes and failures and checks three things after
// each: the call's own answer, VELKProxyLastStatus and VELKProxyLastNeed. The table tests hand
// lambdas to ExpectCases, which plants PROXY_ERR_PARAM before each row, so a status that was left
// alone can be told from one that was set. Rows run in order and share the sandbox's files, so a
// test arranges its failure before it passes the table. Buffer sizes, the forked child and the
// threads are checked outside ExpectCases, which demands a need of 0 and runs on the calling
// thread.
constexpr char kProxies[] =
    "proxy_enabled=yes\nadv_enabled=yes\nauth_enabled=yes\nbypass_enabled=yes\n"
    "http_host=proxy.example\nhttp_port=3128\nproxy_user=alice\nproxy_pwd=secret\n";

class LastStatus : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        sandbox::WriteFile("/etc/hosts", "127.0.0.1 localhost\n10.1.2.3 private.test\n", 0644);
        // With files as the only source, a lookup never goes out to a name server.
        sandbox::WriteFile("/etc/nsswitch.conf", "hosts: files\n", 0644);
    }
    // The VLAN module's entry made a file: the listing's probe fails.
    void BreakEnumeration() {
        // A fresh tmpfs hides the real directory and lets a file be created there. A failed
        // assertion leaves only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop
        // as well.
        ASSERT_TRUE(mounts_.Mount("tmpfs", "/sys/module", "tmpfs"));
        sandbox::WriteFile("/sys/module/8021q", "", 0644);
    }
};

// One call and the status it must leave; `answer` is its int result, or
// for pointer results 1 for non-null and 0 for null.
struct Case {
    const char *what;
    // May capture the test's locals by reference, since the rows run before ExpectCases returns.
    std::function<int()> call;
    int answer;
    int status;
};

// Runs each row's call once and reads the status straight after it. A wrong answer does not end
// the table, but a planted status that fails to appear does, as the rows after it would prove
// nothing.
void ExpectCases(const std::vector<Case> &cases) {
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A status of an earlier call never survives a call that sets one.
        VELKProxyInfoAttrGet(nullptr, 0);
        ASSERT_EQ(VELKProxyLastStatus(), PROXY_ERR_PARAM);
        EXPECT_EQ(c.call(), c.answer);
        EXPECT_EQ(VELKProxyLastStatus(), c.status) << VELKProxyStatusText(VELKProxyLastStatus());
        // A need is named only along with PROXY_ERR_BUFFER_SIZE, which no table here expects, so a
        // size left over from an earlier call would show.
        EXPECT_EQ(VELKProxyLastNeed(), 0);
    }
}

// Folds a pointer result into the int that Case compares. It looks at the pointer's value and
// never at what it points to.
template <typename T>
int NonNull(T *p) {
    return p != nullptr ? 1 : 0;
}

TEST_F(LastStatus, RefusedArgumentsAreParameterErrors) {
    WriteConf(kProxies);
    Info info(VELKProxyInfoInit(PROXY_TYPE_HTTP));
    Setting setting(VELKProxySettingInit());
    ASSERT_TRUE(info && setting);
    int value = 0;
    char buf[64];
    InterfaceInfo list[4];
    std::memset(list, 0, sizeof list);
    ExpectCases({
        {"InfoInit of an unknown type", [] { return NonNull(VELKProxyInfoInit(7)); }, 0,
         PROXY_ERR_PARAM},
        {"InfoAttrGet of no attribute",
         [&] { return NonNull(VELKProxyInfoAttrGet(info.get(), 2)); }, 0, PROXY_ERR_PARAM},
        {"InfoAttrSet of a null text",
         [&] { return VELKProxyInfoAttrSet(info.get(), PROXY_INFO_HOST, nullptr); }, -1,
         PROXY_ERR_PARAM},
        {"SettingAttrBoolGet of no switch",
         [&] {
             return VELKProxySettingAttrBoolGet(setting.get(), static_cast<int>(kSwitchCount),
                                                &value);
         },
         -1, PROXY_ERR_PARAM},
        {"SettingAttrBoolSet of a null record",
         [] { return VELKProxySettingAttrBoolSet(nullptr, 0, 1); }, -1, PROXY_ERR_PARAM},
        {"SettingAttrStrGet of no text",
         [&] { return NonNull(VELKProxySettingAttrStrGet(setting.get(), -1)); }, 0,
         PROXY_ERR_PARAM},
        {"SettingAttrStrSet of no text",
         [&] {
             return VELKProxySettingAttrStrSet(setting.get(), static_cast<int>(kSettingTextCount),
                                               "x");
         },
         -1, PROXY_ERR_PARAM},
        {"InfoApply of an unknown type", [&] { return VELKProxyInfoApply(2, info.get()); }, -1,
         PROXY_ERR_PARAM},
        {"SettingApply of a null record", [] { return VELKProxySettingApply(nullptr); }, -1,
         PROXY_ERR_PARAM},
        {"GetInterfaceInfo of a negative count",
         [&] { return GetInterfaceInfo(list, -1, IFLIST_ALL); }, -1, PROXY_ERR_PARAM},
        {"GetInterfaceInfo of an unknown mode", [&] { return GetInterfaceInfo(list, 4, 4); }, -1,
         PROXY_ERR_PARAM},
        {"ParseUrl of a null URL", [&] { return ParseUrl(nullptr, &value, buf, sizeof buf); }, -1,
         PROXY_ERR_PARAM},
        {"GetAddr of a size 0", [&] { return VELKProxyGetAddr(PROXY_TYPE_HTTP, buf, 0); }, -1,
         PROXY_ERR_PARAM},
        {"GetAddr of an unknown type with adv_enabled",
         [&] { return VELKProxyGetAddr(5, buf, sizeof buf); }, -1, PROXY_ERR_PARAM},
        {"GetAuth of a null buffer", [] { return VELKProxyGetAuth(nullptr, 64); }, -1,
         PROXY_ERR_PARAM},
        {"GetAddrByUrl of a null URL",
         [&] { return VELKProxyGetAddrByUrl(nullptr, buf, sizeof buf); }, -1, PROXY_ERR_PARAM},
    });
}

// The last five rows call functions that do not touch the status. The call before each of them is
// the one ExpectCases makes itself, which is why they expect PROXY_ERR_PARAM although their
// answers are good.
TEST_F(LastStatus, SuccessesSetNoneAndOthersLeaveTheStatus) {
    WriteConf(kProxies);
    char buf[64];
    int type = 0;
    Info info(VELKProxyInfoInit(PROXY_TYPE_HTTPS));
    ASSERT_TRUE(info);
    ExpectCases({
        {"ConfFile2List",
         [] {
             ConfKV *list = ConfFile2List(nullptr);
             ConfListFree(list);
             return NonNull(list);
         },
         1, PROXY_ERR_NONE},
        {"ConfCacheUpdate", [] { return ConfCacheUpdate(); }, PROXY_ERR_NONE, PROXY_ERR_NONE},
        {"InfoAttrSet", [&] { return VELKProxyInfoAttrSet(info.get(), PROXY_INFO_HOST, "h"); }, 0,
         PROXY_ERR_NONE},
        {"ParseUrl", [&] { return ParseUrl("http://h/", &type, buf, sizeof buf); }, 0,
         PROXY_ERR_NONE},
        {"GetAddr", [&] { return VELKProxyGetAddr(PROXY_TYPE_HTTP, buf, sizeof buf); }, 1,
         PROXY_ERR_NONE},
        {"IsNeedProxy", [] { return VELKProxyIsNeedProxy("private.test"); }, 0, PROXY_ERR_NONE},
        {"GetInterfaceInfo", [] { return GetInterfaceInfo(nullptr, 0, IFLIST_ALL) >= 0; }, 1,
         PROXY_ERR_NONE},
        // These cannot fail and keep what the call before them left.
        {"FileExist", [] { return FileExist(kConf); }, 1, PROXY_ERR_PARAM},
        {"IsPrivateIPV4", [] { return IsPrivateIPV4("10.0.0.1"); }, 1, PROXY_ERR_PARAM},
        {"IsSameSubnet", [] { return IsSameSubnet("10.0.0.1", "10.0.0.2", "255.0.0.0"); }, 1,
         PROXY_ERR_PARAM},
        {"VELKProxyStrError", [] { return NonNull(VELKProxyStrError(12)); }, 1, PROXY_ERR_PARAM},
        {"InfoFree", [] { return VELKProxyInfoFree(nullptr); }, 0, PROXY_ERR_PARAM},
    });
}

TEST_F(LastStatus, AnswersTooLongForTheBufferNameTheSizeThatFits) {
    WriteConf(kProxies);
    int type = 0;
    const struct {
        const char *what;
        std::function<int(char *, int)> call;
        const char *answer;
    } rows[] = {
        {"GetAddr",
         [](char *buf, int size) { return VELKProxyGetAddr(PROXY_TYPE_HTTP, buf, size); },
         "proxy.example:3128"},
        {"GetAuth", VELKProxyGetAuth, "alice:secret"},
        {"GetAddrByUrl",
         [](char *buf, int size) {
             // A numeric address outside the private ranges needs no hosts line and goes through
             // the proxy, so the answer is the proxy's address.
             return VELKProxyGetAddrByUrl("http://203.0.113.7/", buf, size);
         },
         "proxy.example:3128"},
        {"ParseUrl",
         [&](char *buf, int size) { return ParseUrl("http://a-longer-host/", &type, buf, size); },
         "a-longer-host"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        // The need counts the terminating zero: 18 characters of "proxy.example:3128" make 19,
        // "alice:secret" makes 13 and "a-longer-host" 14.
        const int need = static_cast<int>(std::strlen(row.answer) + 1);
        std::vector<char> buf(static_cast<std::size_t>(need));
        // 8 is below the smallest need, 13, so it is too short for every row and still lies within
        // the buffer.
        EXPECT_EQ(row.call(buf.data(), 8), -1);
        EXPECT_EQ(VELKProxyLastStatus(), PROXY_ERR_BUFFER_SIZE);
        EXPECT_EQ(VELKProxyLastNeed(), need);
        // One byte less still does not fit; the size named does.
        EXPECT_EQ(row.call(buf.data(), need - 1), -1);
        // The need follows from the answer, not from the size offered: it is the same for 8 as for
        // one byte too few.
        EXPECT_EQ(VELKProxyLastNeed(), need);
        // ParseUrl answers 0 on success and the other three answer 1, so the check is only for no
        // failure.
        EXPECT_GE(row.call(buf.data(), need), 0);
        EXPECT_EQ(VELKProxyLastStatus(), PROXY_ERR_NONE);
        // The success must also clear the size that the two failures before it named.
        EXPECT_EQ(VELKProxyLastNeed(), 0);
        EXPECT_STREQ(buf.data(), row.answer);
    }
}

// A missing host has a reason of its own. IsNeedProxy gives it even for a null pointer, while
// GetAddrByUrl answers a null URL with PROXY_ERR_PARAM and keeps PROXY_ERR_NO_HOST for a URL whose
// host part is empty.
TEST_F(LastStatus, DecisionsWithoutAHost) {
    WriteConf(kProxies);
    char buf[64];
    ExpectCases({
        {"IsNeedProxy of an empty host", [] { return VELKProxyIsNeedProxy(""); }, -1,
         PROXY_ERR_NO_HOST},
        {"IsNeedProxy of null", [] { return VELKProxyIsNeedProxy(nullptr); }, -1,
         PROXY_ERR_NO_HOST},
        {"GetAddrByUrl of a URL without a host",
         [&] { return VELKProxyGetAddrByUrl("http:///path", buf, sizeof buf); }, -1,
         PROXY_ERR_NO_HOST},
        // An unknown name is no failure: it goes through the proxy.
        {"IsNeedProxy of an unknown name", [] { return VELKProxyIsNeedProxy("name.invalid"); }, 1,
         PROXY_ERR_NONE},
    });
}

TEST_F(LastStatus, InterfacesThatCannotBeListed) {
    WriteConf(kProxies);
    ASSERT_NO_FATAL_FAILURE(BreakEnumeration());
    char buf[64];
    InterfaceInfo list[4];
    std::memset(list, 0, sizeof list);
    ExpectCases({
        {"GetInterfaceInfo", [&] { return GetInterfaceInfo(list, 4, IFLIST_NO_SLAVE); }, -1,
         PROXY_ERR_INTERFACES},
        {"IsNeedProxy of a private address", [] { return VELKProxyIsNeedProxy("127.0.0.1"); }, -1,
         PROXY_ERR_INTERFACES},
        {"GetAddrByUrl of a public address",
         [&] { return VELKProxyGetAddrByUrl("http://203.0.113.7/", buf, sizeof buf); }, -1,
         PROXY_ERR_INTERFACES},
    });
}

// Without a free descriptor the C library cannot read the hosts file.  No
// configuration: one that exists could not be read either.
TEST_F(LastStatus, AResolverThatCannotWork) {
    // The same lookup first succeeds with descriptors to spare, so the child's failure comes from
    // their lack alone.
    ASSERT_EQ(VELKProxyIsNeedProxy("private.test"), 0);
    // The descriptors are used up in a child, so the test process keeps its own.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Opens until the process's limit refuses one more. Nothing is closed, as the exit gives
        // them all back.
        while (::open("/dev/null", O_RDONLY | O_CLOEXEC) >= 0) {
        }
        // The call has to come first, since && evaluates from the left and the status belongs to
        // the call just made. The result travels in the exit code, and _exit skips the exit
        // handlers and destructors, which leaves the fixture's clean-up to the parent.
        bool ok = VELKProxyIsNeedProxy("private.test") == -1 &&
                  VELKProxyLastStatus() == PROXY_ERR_RESOLVER;
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The exit code means something only after a normal exit, so a child ended by a signal counts
    // as a failure too.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

// What every load and query answered: its result, its text where it has
// one, and the status it left.
struct Answers {
    std::vector<std::string> lines;
    bool operator==(const Answers &) const = default;
};

Answers AskEverything() {
    Answers got;
    const auto line = [&](const char *what, int answer, const std::string &text, int status) {
        got.lines.push_back(std::string(what) + " " + std::to_string(answer) + " " + text + " " +
                            std::to_string(status));
    };
    const auto note = [&](const char *what, int answer, const std::string &text) {
        line(what, answer, text, VELKProxyLastStatus());
    };
    {
        ConfKV *list = ConfFile2List(nullptr);
        std::string keys;
        for (ConfKV *kv = list; kv != nullptr; kv = kv->pNext) keys += kv->szKey + std::string(",");
        note("ConfFile2List", NonNull(list), keys);
        ConfListFree(list);
    }
    {
        Info info(VELKProxyInfoInit(PROXY_TYPE_HTTP));
        const int status = VELKProxyLastStatus();
        const char *host = info ? VELKProxyInfoAttrGet(info.get(), PROXY_INFO_HOST) : nullptr;
        line("InfoInit", NonNull(info.get()), host != nullptr ? host : "", status);
    }
    {
        Setting setting(VELKProxySettingInit());
        const int status = VELKProxyLastStatus();
        int enabled = -1;
        if (setting) VELKProxySettingAttrBoolGet(setting.get(), PROXY_SETTING_ENABLED, &enabled);
        line("SettingInit", NonNull(setting.get()), std::to_string(enabled), status);
    }
    // A query that fails leaves the buffer untouched.
    const auto buffered = [&](const char *what, const std::function<int(char *, int)> &query) {
        sentinel::Buffer out(64);
        int answer = query(out.data(), out.size());
        int status = VELKProxyLastStatus();
        std::string text = answer > 0        ? out.TextWithin(out.size()).value_or("?")
                           : out.Untouched() ? "untouched"
                                             : "written";
        line(what, answer, text, status);
    };
    buffered("GetAddr", [](char *b, int n) { return VELKProxyGetAddr(PROXY_TYPE_HTTP, b, n); });
    buffered("GetAuth", [](char *b, int n) { return VELKProxyGetAuth(b, n); });
    note("IsNeedProxy private", VELKProxyIsNeedProxy("private.test"), "");
    note("IsNeedProxy public", VELKProxyIsNeedProxy("203.0.113.9"), "");
    buffered("GetAddrByUrl",
             [](char *b, int n) { return VELKProxyGetAddrByUrl("http://203.0.113.9/", b, n); });
    buffered("GetProxyUrl",
             [](char *b, int n) { return VELKProxyGetProxyUrl("http://203.0.113.9/", b, n); });
    // A failure's reason replaces the note; the unread configuration comes
    // first.
    note("IsNeedProxy without a host", VELKProxyIsNeedProxy(""), "");
    return got;
}

// Where /etc/proxy.conf can be read, every load and query answers from it
// whatever the cache holds; where nothing at all is there, from the
// defaults; anything else there that is no readable regular file is unread:
// the loads give the defaults and say so, the queries fail.
TEST_F(LastStatus, EachLoadAndQueryAnswersAReadableConfigurationWhateverTheCache) {
    enum Outcome { kAnswered, kDefaults, kUnread };
    const auto cache = [](const char *text, mode_t mode) {
        sandbox::WriteFile(kCache, text, 0644);
        ASSERT_EQ(::chmod(kCache, mode), 0);
    };
    const struct {
        const char *what;
        std::function<void()> make;
        Outcome outcome;
    } rows[] = {
        {"no cache", [] { WriteConf(kProxies); }, kAnswered},
        {"an empty trusted cache (made before the file)",
         [&] {
             cache("", 0644);
             WriteConf(kProxies);
         },
         kAnswered},
        {"a save's mark on a cache of older values",
         [&] {
             cache("proxy_enabled=no\n", 0644 | S_ISVTX);
             WriteConf(kProxies);
         },
         kAnswered},
        {"a stale cache that others may write",
         [&] {
             cache("proxy_enabled=no\nhttp_host=stale.example\n", 0666);
             WriteConf(kProxies);
         },
         kAnswered},
        {"a link to the configuration, an empty cache",
         [&] {
             cache("", 0644);
             sandbox::WriteFile("/etc/proxy.conf.real", kProxies, 0644);
             ASSERT_EQ(::symlink("/etc/proxy.conf.real", kConf), 0);
         },
         kAnswered},
        {"no configuration", [] {}, kDefaults},
        {"no configuration, an empty cache", [&] { cache("", 0644); }, kDefaults},
        {"a configuration without a line", [] { WriteConf("# nothing\n"); }, kDefaults},
        {"an empty configuration, an empty cache",
         [&] {
             WriteConf("");
             cache("", 0644);
         },
         kDefaults},
        {"a configuration nobody may read",
         [] {
             WriteConf(kProxies);
             MakeConfUnreadable();
         },
         kUnread},
        {"a configuration nobody may read, an empty cache",
         [&] {
             cache("", 0644);
             WriteConf(kProxies);
             MakeConfUnreadable();
         },
         kUnread},
        {"a directory", [] { ASSERT_EQ(::mkdir(kConf, 0755), 0); }, kUnread},
        {"a directory, an empty cache",
         [&] {
             cache("", 0644);
             ASSERT_EQ(::mkdir(kConf, 0755), 0);
         },
         kUnread},
        {"a FIFO", [] { ASSERT_EQ(::mkfifo(kConf, 0644), 0); }, kUnread},
        {"a FIFO, an empty cache",
         [&] {
             cache("", 0644);
             ASSERT_EQ(::mkfifo(kConf, 0644), 0);
         },
         kUnread},
        {"a link to a device", [] { ASSERT_EQ(::symlink("/dev/null", kConf), 0); }, kUnread},
        {"a dangling link, an empty cache",
         [&] {
             cache("", 0644);
             ASSERT_EQ(::symlink("/etc/not-mounted-yet/proxy.conf", kConf), 0);
         },
         kUnread},
        {"a dangling link", [] { ASSERT_EQ(::symlink("/etc/nothing", kConf), 0); }, kUnread},
        {"a marked cache, a FIFO",
         [&] {
             cache("proxy_enabled=yes\n", 0644 | S_ISVTX);
             ASSERT_EQ(::mkfifo(kConf, 0644), 0);
         },
         kUnread},
    };
    const auto reset = [] {
        ::umount2(kConf, MNT_DETACH);
        for (const char *path : {kConf, kCache, "/etc/proxy.conf.real"}) sandbox::RemoveAll(path);
    };
    // The answers of a configuration read the ordinary way, and of none.
    WriteConf(kProxies);
    const Answers answered = AskEverything();
    reset();
    const Answers defaults = AskEverything();
    ASSERT_NE(answered, defaults);
    // The reference itself: the proxy, with its credential, for a public
    // destination.
    EXPECT_EQ(answered.lines[7], "GetAddrByUrl 1 proxy.example:3128 0");
    EXPECT_EQ(answered.lines[8], "GetProxyUrl 1 http://alice:secret@proxy.example:3128 0");
    sandbox::DrainLog();

    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        reset();
        ASSERT_NO_FATAL_FAILURE(row.make());
        const Answers got = AskEverything();
        if (row.outcome == kAnswered) {
            EXPECT_EQ(got, answered);
        } else if (row.outcome == kDefaults) {
            EXPECT_EQ(got, defaults);
        } else {
            const std::string u = " " + std::to_string(PROXY_ERR_CONF_UNREAD);
            const Answers unread{{
                "ConfFile2List 0 " + u,
                "InfoInit 1 " + u,
                "SettingInit 1 0" + u,
                "GetAddr -1 untouched" + u,
                "GetAuth -1 untouched" + u,
                "IsNeedProxy private -1 " + u,
                "IsNeedProxy public -1 " + u,
                "GetAddrByUrl -1 untouched" + u,
                "GetProxyUrl -1 untouched" + u,
                "IsNeedProxy without a host -1 " + u,
            }};
            EXPECT_EQ(got, unread);
        }
        // What was at the configuration's path is still there.
        if (row.outcome != kDefaults) {
            EXPECT_TRUE(sandbox::Exists(kConf));
        }
        sandbox::DrainLog();
    }
}

TEST_F(LastStatus, SavesAndRefreshesThatFailWroteNothing) {
    WriteConf(kProxies);
    Info info(VELKProxyInfoInit(PROXY_TYPE_HTTP));
    Setting setting(VELKProxySettingInit());
    ASSERT_TRUE(info && setting);
    // The save's temporary file cannot be made where a non-empty directory is.
    ASSERT_EQ(::mkdir(kConfNew, 0755), 0);
    // The entry inside keeps a plain rmdir from clearing the way for the temporary file.
    sandbox::WriteFile(std::string(kConfNew) + "/x", "", 0644);
    ExpectCases({
        {"InfoApply", [&] { return VELKProxyInfoApply(PROXY_TYPE_HTTP, info.get()); }, -1,
         PROXY_ERR_WRITE_DEVICE},
        {"SettingApply", [&] { return VELKProxySettingApply(setting.get()); }, -1,
         PROXY_ERR_WRITE_DEVICE},
    });
    // Gone before the next table, so that the failures there come from the blocked cache alone.
    sandbox::RemoveAll(kConfNew);
    // A cache path that cannot be replaced.
    ASSERT_NO_FATAL_FAILURE(BlockCache());
    // ConfCacheUpdate returns the code itself rather than -1. For ConfFileCopy any non-zero answer
    // is folded into 1.
    ExpectCases({
        {"ConfCacheUpdate", [] { return ConfCacheUpdate(); }, PROXY_ERR_WRITE_DEVICE,
         PROXY_ERR_WRITE_DEVICE},
        {"ConfFileCopy", [] { return ConfFileCopy() != 0; }, 1, PROXY_ERR_WRITE_DEVICE},
    });
    sandbox::DrainLog();
}

// Each thread sees the reason of its own calls only, while others fail and
// succeed for other reasons at the same time.
TEST_F(LastStatus, EachThreadHasItsOwn) {
    WriteConf(kProxies);
    // Holds the threads back until all four exist, so their calls overlap instead of running one
    // after the other.
    std::atomic<bool> go{false};
    // Mismatches are only counted in the threads and judged once, after the joins.
    std::atomic<int> wrong{0};
    auto run = [&](std::function<int()> call, int answer, int status, int need) {
        while (!go) std::this_thread::yield();
        for (int i = 0; i < 300; ++i) {
            // The order matters: || evaluates from the left, so the status and the need are read
            // after this thread's own call.
            if (call() != answer || VELKProxyLastStatus() != status || VELKProxyLastNeed() != need)
                ++wrong;
        }
    };
    std::vector<std::thread> threads;
    threads.emplace_back(
        run, [] { return VELKProxyIsNeedProxy(""); }, -1, PROXY_ERR_NO_HOST, 0);
    threads.emplace_back(
        run,
        [] {
            // 4 bytes cannot hold the answer, so each round names a need of 19, which is what
            // sizeof gives for the literal with its terminating zero.
            char buf[4];
            return VELKProxyGetAddr(PROXY_TYPE_HTTP, buf, sizeof buf);
        },
        -1, PROXY_ERR_BUFFER_SIZE, static_cast<int>(sizeof "proxy.example:3128"));
    threads.emplace_back(
        run,
        [] {
            char buf[64];
            return VELKProxyGetAuth(buf, sizeof buf);
        },
        1, PROXY_ERR_NONE, 0);
    threads.emplace_back(
        run, [] { return NonNull(VELKProxyInfoInit(9)); }, 0, PROXY_ERR_PARAM, 0);
    go = true;
    // The threads use go, wrong and run by reference, so they must end before these go out of
    // scope.
    for (auto &t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

// The value just after the last code but PROXY_ERR_UNKNOWN: no row has it.
int AfterTheCodes() {
    int last = 0;
    for (const velkproxy_status &row : velkproxy_statuses)
        if (row.code != PROXY_ERR_UNKNOWN) last = std::max(last, row.code);
    return last + 1;
}

TEST_F(LastStatus, EveryCodeHasItsText) {
    const struct {
        int code;
        const char *text;
    } rows[] = {
        {PROXY_ERR_NONE, "No error"},
        {PROXY_ERR_READ_DEVICE, "Read data from the device failed"},
        {PROXY_ERR_CREATE_FILE, "Create file or directory failed"},
        {PROXY_ERR_NO_HOST, "No host to decide on"},
        {PROXY_ERR_CONF_UNREAD, "The configuration could not be read"},
        {PROXY_ERR_INTERFACES, "The network interfaces cannot be listed"},
        {PROXY_ERR_RESOLVER, "The resolver failed"},
        {PROXY_ERR_BUFFER_SIZE, "The buffer is too small"},
        {AfterTheCodes(), "Unknown error"},
        {PROXY_ERR_UNKNOWN, "Unknown error"},
        {-2147483647 - 1, "Unknown error"},
    };
    for (const auto &row : rows) {
        EXPECT_STREQ(VELKProxyStatusText(row.code), row.text) << row.code;
        // The codes since 4.1 stay unknown to VELKProxyStrError.
        const char *old = row.code >= PROXY_ERR_NO_HOST ? "Unknown error" : row.text;
        EXPECT_STREQ(VELKProxyStrError(row.code), old) << row.code;
    }
}

}  // namespace
