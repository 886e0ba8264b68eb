// SPDX-License-Identifier: MIT
// What the saves write, and what they refuse, through the shared library.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "save_support.h"
#include "velkproxy.h"

namespace {

using key_lines::SavedLines;
using ::testing::IsEmpty;

// The file after one save from a given configuration.
TEST_F(SaveTest, WritesTheOwnLinesFirstAndCarriesTheOtherLinesOverInOrder) {
    const struct {
        const char *name;
        std::optional<std::string> before;  // nullopt: no configuration
        std::function<int()> save;
        std::string after;
    } rows[] = {
        {"policy into no configuration", std::nullopt,
         [] {
             // 5 counts as on; an empty user ends right after "=".
             return SavePolicy("", "pw", {5, 0, 1, 0});
         },
         SavedLines(-1, {{"proxy_user", ""},
                         {"proxy_pwd", "pw"},
                         {"proxy_enabled", "yes"},
                         {"adv_enabled", "no"},
                         {"bypass_enabled", "yes"},
                         {"auth_enabled", "no"}})},
        {"policy over every key",
         "http_host=h\nproxy_enabled=no\nhttps_port=443\nproxy_user=old\nauth_enabled=yes\n"
         "http_port=81\nproxy_pwd=old\n",
         [] {
             return SavePolicy("u", "p", {1, 1, 0, -1});
         },
         SavedLines(-1, {{"proxy_user", "u"},
                         {"proxy_pwd", "p"},
                         {"proxy_enabled", "yes"},
                         {"adv_enabled", "yes"},
                         {"bypass_enabled", "no"},
                         {"auth_enabled", "yes"}}) +
             "http_host=h\nhttps_port=443\nhttp_port=81\n"},
        {"own key twice is written once, first",
         "a=1\nhttp_host=old1\nb=2\nhttp_host=old2\nhttp_port=1\n",
         [] { return SaveServer(PROXY_TYPE_HTTP, "new", "3128"); },
         SavedLines(PROXY_TYPE_HTTP, {{"http_host", "new"}, {"http_port", "3128"}}) + "a=1\nb=2\n"},
        {"type 1 leaves the http lines behind its own",
         "http_host=plain\nhttp_port=8080\nhttps_host=old\n",
         [] { return SaveServer(PROXY_TYPE_HTTPS, "secure", "8443"); },
         SavedLines(PROXY_TYPE_HTTPS, {{"https_host", "secure"}, {"https_port", "8443"}}) +
             "http_host=plain\nhttp_port=8080\n"},
        {"lines without = are gone, foreign keys keep their place",
         "# a comment\nforeign=1\n\nhttp_host=h\nno equals sign\n#key=x\nlast=v=w",
         [] { return SaveServer(PROXY_TYPE_HTTP, "h2", ""); },
         SavedLines(PROXY_TYPE_HTTP, {{"http_host", "h2"}, {"http_port", ""}}) +
             "foreign=1\n#key=x\nlast=v=w\n"},
        {"carried lines keep their blanks and carriage returns",
         " spaced = v \nproxy_user=x\r\nproxy_user =y\n",
         [] { return SaveServer(PROXY_TYPE_HTTP, " h ", "80\r"); },
         SavedLines(PROXY_TYPE_HTTP, {{"http_host", " h "}, {"http_port", "80\r"}}) +
             " spaced = v \nproxy_user=x\r\nproxy_user =y\n"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        sandbox::RemoveAll(kConf);
        sandbox::RemoveAll(kCache);
        if (row.before) WriteConf(*row.before);
        EXPECT_EQ(row.save(), 0);
        EXPECT_EQ(Bytes(kConf), row.after);
        EXPECT_FALSE(sandbox::Exists(kConfNew));
        // The cache follows the new file.
        EXPECT_EQ(Bytes(kCache), row.after);
        EXPECT_THAT(LogMessages(), IsEmpty());
    }
}

TEST_F(SaveTest, PolicyThenHttpServerIntoNoConfigurationGiveTheEightLinesInOrder) {
    ASSERT_EQ(SavePolicy("user", "pass", {1, 0, 1, 0}), 0);
    ASSERT_EQ(SaveServer(PROXY_TYPE_HTTP, "proxy.example", "3128"), 0);
    EXPECT_EQ(Bytes(kConf),
              SavedLines(PROXY_TYPE_HTTP, {{"http_host", "proxy.example"}, {"http_port", "3128"}}) +
                  SavedLines(-1, {{"proxy_user", "user"},
                                  {"proxy_pwd", "pass"},
                                  {"proxy_enabled", "yes"},
                                  {"adv_enabled", "no"},
                                  {"bypass_enabled", "yes"},
                                  {"auth_enabled", "no"}}));
}

TEST_F(SaveTest, LoadAfterSaveReturnsTheSavedValues) {
    WriteConf("foreign=1\n");
    // These values test the way back. The line "proxy_user=us er=1" must be split at its first
    // "=", the blanks around the password must survive, and the switch 7 is stored as yes, so it
    // loads as 1.
    ASSERT_EQ(SavePolicy("us er=1", " p@ss word ", {0, 7, 0, 1}), 0);
    ASSERT_EQ(SaveServer(PROXY_TYPE_HTTP, "10.0.0.1", ""), 0);
    // A record loaded for one type may be saved under the other.
    Info https = MakeInfo(PROXY_TYPE_HTTP, "secure.example", "not a number");
    // The type argument picks the keys, so this writes https_host and https_port, and the http
    // lines of the save before stay in the file.
    ASSERT_EQ(VELKProxyInfoApply(PROXY_TYPE_HTTPS, https.get()), 0);

    Setting loaded(VELKProxySettingInit());
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(ValuesOf(*loaded), (PolicyValues{{0, 1, 0, 1}, {"us er=1", " p@ss word "}}));
    Info loaded_http(VELKProxyInfoInit(PROXY_TYPE_HTTP));
    ASSERT_NE(loaded_http, nullptr);
    // The empty port was stored as "http_port=" and must load as an empty text.
    EXPECT_EQ(ValuesOf(*loaded_http), (ServerValues{"10.0.0.1", ""}));
    Info loaded_https(VELKProxyInfoInit(PROXY_TYPE_HTTPS));
    ASSERT_NE(loaded_https, nullptr);
    EXPECT_EQ(ValuesOf(*loaded_https), (ServerValues{"secure.example", "not a number"}));
}

TEST_F(SaveTest, RecordIsLeftAsItWas) {
    Setting policy = MakeSetting("u", "p", {5, 0, -3, 1});
    // The addresses are kept as well as the texts, so that a save that swapped a text for an equal
    // copy would show up too.
    char *user = policy->szUser;
    char *pwd = policy->szPwd;
    ASSERT_EQ(VELKProxySettingApply(policy.get()), 0);
    EXPECT_EQ(policy->szUser, user);
    EXPECT_EQ(policy->szPwd, pwd);
    EXPECT_STREQ(user, "u");
    EXPECT_STREQ(pwd, "p");
    // Turning numbers into yes or no happens only on the way to the file: 5 and -3 are both
    // written as yes but stay as they are in the record.
    EXPECT_EQ(policy->blProxyEnabled, 5);
    EXPECT_EQ(policy->blBypassEnabled, -3);

    Info server = MakeInfo(PROXY_TYPE_HTTPS, "h", "1");
    char *host = server->szHost;
    ASSERT_EQ(VELKProxyInfoApply(PROXY_TYPE_HTTPS, server.get()), 0);
    EXPECT_EQ(server->szHost, host);
    EXPECT_STREQ(server->szHost, "h");
    EXPECT_STREQ(server->szPort, "1");
}

// The lines carried over are those of the file being replaced, not of an
// older cache.
TEST_F(SaveTest, CarriesOverAHandEditThatTheCacheDoesNotShow) {
    WriteConf("http_host=h\nforeign=old\n");
    Setting before(VELKProxySettingInit());  // builds the cache
    ASSERT_EQ(Bytes(kCache), "http_host=h\nforeign=old\n");
    WriteConf("http_host=h\nforeign=edited\nadded=1\n");

    ASSERT_EQ(SavePolicy("u", "p", {0, 0, 0, 0}), 0);
    EXPECT_EQ(Bytes(kConf), SavedLines(-1, {{"proxy_user", "u"},
                                            {"proxy_pwd", "p"},
                                            {"proxy_enabled", "no"},
                                            {"adv_enabled", "no"},
                                            {"bypass_enabled", "no"},
                                            {"auth_enabled", "no"}}) +
                                "http_host=h\nforeign=edited\nadded=1\n");
}

TEST_F(SaveTest, BadArgumentsReadAndCreateNothing) {
    const std::string conf = "http_host=h\n";
    WriteConf(conf);
    // The record is made before the cache is removed, because making it loads the configuration. A
    // cache found at the end can then only come from the refused calls.
    Info server = MakeInfo(PROXY_TYPE_HTTP, "x", "1");
    sandbox::RemoveAll(kCache);
    // The record is good in the first two calls, so the type alone is refused; the last two pass
    // no record.
    EXPECT_EQ(VELKProxyInfoApply(2, server.get()), -1);
    EXPECT_EQ(VELKProxyInfoApply(-1, server.get()), -1);
    EXPECT_EQ(VELKProxyInfoApply(PROXY_TYPE_HTTP, nullptr), -1);
    EXPECT_EQ(VELKProxySettingApply(nullptr), -1);
    EXPECT_EQ(Bytes(kConf), conf);
    // Nothing read (no cache built), nothing written, no lock taken.
    for (const char *path : {kCache, kConfNew, kLock}) EXPECT_FALSE(sandbox::Exists(path)) << path;
    EXPECT_THAT(LogMessages(), IsEmpty());
}

// Written unchanged, the text after a line feed would read back as a line
// of its own: a user name could switch the proxy off.
TEST_F(SaveTest, TextWithALineFeedOrNoTextIsRefusedWithoutALogLine) {
    // Each row has one bad text among good ones, so the refusal can be put down to it. The line
    // feed stands at the start, inside or at the end, since a search must find it at every place.
    const struct {
        const char *name;
        std::function<int()> save;
    } rows[] = {
        {"host", [] { return SaveServer(PROXY_TYPE_HTTP, "evil\nproxy_enabled=no", "80"); }},
        {"port", [] { return SaveServer(PROXY_TYPE_HTTPS, "h", "80\n"); }},
        {"user",
         [] {
             // Unrefused, this would write "proxy_user=" and then a line "bypass_enabled=yes",
             // ahead of the save's own bypass_enabled=no.
             return SavePolicy("\nbypass_enabled=yes", "p", {1, 1, 0, 1});
         }},
        {"password",
         [] {
             return SavePolicy("u", "a\nb", {1, 1, 0, 1});
         }},
        {"a missing text",
         [] {
             Info rec = MakeInfo(PROXY_TYPE_HTTP, "h", "80");
             std::free(rec->szPort);
             // The pointer is cleared after the free because rec still owns the record and will
             // release it. A null text is refused, unlike an empty one, which is saved as nothing
             // after "=".
             rec->szPort = nullptr;
             return VELKProxyInfoApply(PROXY_TYPE_HTTP, rec.get());
         }},
    };
    const std::string conf = "proxy_enabled=yes\nhttp_host=h\n";
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        WriteConf(conf);
        EXPECT_EQ(row.save(), -1);
        EXPECT_EQ(Bytes(kConf), conf);
        // A refused save must not leave a temporary file behind either.
        EXPECT_FALSE(sandbox::Exists(kConfNew));
        EXPECT_THAT(LogMessages(), IsEmpty());
    }
}

TEST_F(SaveTest, KeepsTheOwnerAndModeOfTheFileItReplaces) {
    if (!sandbox::CanSwitchUsers()) GTEST_SKIP() << "needs real root to give files other owners";
    // Each row differs from a root-owned 0644 file in its mode, owner or group, so a file merely
    // created anew by root under umask 022 would fail.
    const struct {
        mode_t mode;
        uid_t uid;
        gid_t gid;
    } rows[] = {
        {0600, sandbox::kOtherUid, sandbox::kOtherGid},
        {0640, 0, sandbox::kOtherGid},
        {0604, 0, 0},
        {0644, sandbox::kOtherUid, 0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << std::oct << row.mode << " " << row.uid);
        WriteConf("foreign=1\n", row.mode);
        ASSERT_EQ(::chown(kConf, row.uid, row.gid), 0);
        ASSERT_EQ(SavePolicy("u", "secret", {1, 0, 0, 0}), 0);
        struct stat st;
        ASSERT_EQ(::stat(kConf, &st), 0);
        // The mask drops the file type bits from st_mode: 0100640 becomes 0640.
        EXPECT_EQ(st.st_mode & 07777, row.mode);
        EXPECT_EQ(st.st_uid, row.uid);
        EXPECT_EQ(st.st_gid, row.gid);
        // The cache has the same owner, and loads trust it as it is.
        struct stat cache;
        ASSERT_EQ(::stat(kCache, &cache), 0);
        EXPECT_EQ(cache.st_uid, row.uid);
        Setting loaded(VELKProxySettingInit());
        ASSERT_NE(loaded, nullptr);
        EXPECT_STREQ(loaded->szPwd, "secret");
        // From here st describes the cache after the load, while `cache` still holds its state
        // before it. The same inode number shows that the load used the file in place.
        ASSERT_EQ(::stat(kCache, &st), 0);
        EXPECT_EQ(st.st_ino, cache.st_ino) << "the cache was rebuilt";
        EXPECT_THAT(LogMessages(), IsEmpty());
    }
}

// Without a password; one with a password is created for its readers alone.
TEST_F(SaveTest, NewConfigurationGetsTheModeThatCreationGives) {
    for (mode_t mask : {022, 077, 027}) {
        SCOPED_TRACE(mask);
        sandbox::RemoveAll(kConf);
        // The umask belongs to the whole process, so it is put back before the first assertion
        // that could leave the test.
        mode_t old = ::umask(mask);
        // An empty password counts as none, so the mode follows the umask alone: 0666 gives 0644
        // under 022, 0600 under 077 and 0640 under 027.
        int result = SavePolicy("u", "", {0, 0, 0, 0});
        ::umask(old);
        ASSERT_EQ(result, 0);
        struct stat st;
        ASSERT_EQ(::stat(kConf, &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask);
        EXPECT_EQ(st.st_uid, ::geteuid());
    }
}

TEST_F(SaveTest, LeavesNoDescriptorOpenAndHandsNoneToTheCopyProgram) {
    WriteConf("http_host=h\n");
    // The refresh after the rename runs the copy program; it lists what it
    // got.
    ReplaceCopyProgram(
        "#!/bin/sh\n"
        "for fd in /proc/$$/fd/*; do readlink \"$fd\"; done >> /tmp/fds\n"
        "echo --- >> /tmp/fds\n"
        "exec /etc/cp.real \"$@\"\n");
    ASSERT_EQ(SavePolicyU1(), 0);  // the first may open the log socket
    sandbox::RemoveAll("/tmp/fds");
    int before = sandbox::OpenDescriptors();
    ASSERT_EQ(SaveServerH1(), 0);
    EXPECT_EQ(sandbox::OpenDescriptors(), before);

    auto fds = sandbox::ReadFile("/tmp/fds");
    ASSERT_TRUE(fds.has_value());
    size_t runs = 0;
    for (size_t at = fds->find("---"); at != std::string::npos; at = fds->find("---", at + 1))
        ++runs;
    EXPECT_EQ(runs, 1u) << *fds;
    // Not the lock, the temporary file, the directory, the cache or a socket.
    EXPECT_THAT(LibraryFilesAmong(*fds), IsEmpty()) << *fds;
}

}  // namespace
