// SPDX-License-Identifier: MIT
// set: values checked before anything changes, one save of every key given.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "command_fixture.h"

namespace cli_test {
namespace {

using key_lines::SavedLines;

TEST_F(Command, SetSavesEveryTouchedRecordInOneSave) {
    // The order of the lines tells which save ran: one save writes the keys
    // of every touched record first (the policy, then the servers by type)
    // and carries the others over behind them.
    const struct {
        const char *initial;
        std::vector<std::string> args;
        std::string expected;
    } rows[] = {
        {nullptr,
         {"proxy_enabled=yes", "http_host=proxy.example", "http_port=3128"},
         SavedLines(-1, {{"proxy_enabled", "yes"}}) +
             SavedLines(PROXY_TYPE_HTTP, {{"http_host", "proxy.example"}, {"http_port", "3128"}})},
        {"other=1\nproxy_enabled=no\nhttp_host=old\n",
         {"proxy_enabled=yes", "https_port=8443", "http_host=new", "proxy_user=u"},
         SavedLines(-1, {{"proxy_user", "u"}, {"proxy_enabled", "yes"}}) +
             SavedLines(PROXY_TYPE_HTTP, {{"http_host", "new"}}) +
             SavedLines(PROXY_TYPE_HTTPS, {{"https_port", "8443"}}) + "other=1\n"},
        {"proxy_enabled=yes\nhttp_host=a\n",
         {"http_port=8080"},
         SavedLines(PROXY_TYPE_HTTP, {{"http_host", "a"}, {"http_port", "8080"}}) +
             "proxy_enabled=yes\n"},
        {"x=1\n",
         {"proxy_user=a", "auth_enabled=yes", "proxy_user=b"},
         SavedLines(-1, {{"proxy_user", "b"}, {"auth_enabled", "yes"}}) + "x=1\n"},
        // The list comes after the records' keys, its key alone, written as
        // given; the decision reads it as curl's NO_PROXY.
        {"no_proxy=old\nx=1\n",
         {"no_proxy= .corp.example, 10.0.0.0/8,2001:db8::/32,,", "proxy_enabled=yes"},
         SavedLines(-1, {{"proxy_enabled", "yes"}}) +
             "no_proxy= .corp.example, 10.0.0.0/8,2001:db8::/32,,\nx=1\n"},
        {"x=1\n", {"no_proxy=*"}, "no_proxy=*\nx=1\n"},
        {"no_proxy=a\n", {"no_proxy="}, "no_proxy=\n"},
        {nullptr,
         {"proxy_pwd=a=b c\r", "https_host="},
         SavedLines(-1, {{"proxy_pwd", "a=b c\r"}}) +
             SavedLines(PROXY_TYPE_HTTPS, {{"https_host", ""}})},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(Joined(row.args));
        Conf(row.initial);
        std::vector<std::string> args = {"set"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        Result r = Cli(args);
        EXPECT_EQ(r.status, 0) << r;
        EXPECT_EQ(r.out, "");
        // A password given here is warned about, never echoed.
        if (row.args[0].rfind("proxy_pwd=", 0) == 0)
            EXPECT_NE(r.err.find("proxy_pwd=- reads it from standard input"), std::string::npos)
                << r;
        else
            EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.err.find("a=b c"), std::string::npos) << r;
        EXPECT_EQ(sandbox::ReadFile(kConf).value_or("(missing)"), row.expected);
    }
}

struct Refusal {
    std::vector<std::string> args;
    const char *message;
};

// Each refused before anything is read or written, in every position.
const Refusal kRefusals[] = {
    {{"nokey=1"}, "unknown key 'nokey'"},
    {{"Proxy_enabled=yes"}, "unknown key 'Proxy_enabled'"},
    {{"http_port=1", "=x"}, "unknown key ''"},
    {{"http_host"}, "argument 1 is not KEY=VALUE"},
    {{"auth_enabled=yes", "proxy_user=x", "http_host"}, "argument 3 is not KEY=VALUE"},
    {{"http_host=http://proxy.example:3128"}, "'http://proxy.example:3128' is a URL, not a host"},
    {{"http_host=proxy.example/x"}, "'proxy.example/x' holds a path"},
    {{"http_host=proxy.example "}, "holds a blank"},
    {{"https_host= proxy.example"}, "holds a blank"},
    {{"http_host=proxy\texample"}, "holds a blank or a control character"},
    {{"http_host=proxy.example:3128"}, "'proxy.example:3128' holds a port"},
    {{"https_host=[2001:db8::1]:8080"}, "holds a port"},
    {{"https_host=[2001:db8::1"}, "has no closing bracket"},
    {{"https_host=[proxy.example]"}, "is not an IPv6 address in brackets"},
    {{"http_host=2001:db8::zz"}, "is not an IPv6 address"},
    {{"http_host=alice@proxy.example"}, "holds a user"},
    {{"http_host=proxy..example"}, "has an empty label"},
    {{"http_host=prox*y"}, "holds a character that no host name has"},
    {{"http_port=0"}, "http_port: '0' is not a port number (1 to 65535)"},
    {{"http_port=65536"}, "'65536' is not a port number"},
    {{"https_port=99999"}, "'99999' is not a port number"},
    {{"http_port=notaport"}, "'notaport' is not a port number"},
    {{"http_port=-1"}, "is not a port number"},
    {{"http_port=80 "}, "is not a port number"},
    {{"proxy_enabled=maybe"}, "proxy_enabled: 'maybe' takes yes or no"},
    {{"bypass_enabled=Y"}, "bypass_enabled: 'Y' takes yes or no"},
    {{"adv_enabled="}, "adv_enabled: '' takes yes or no"},
    {{"auth_enabled=yes "}, "takes yes or no"},
    {{"proxy_user=al:ice"}, "proxy_user: 'al:ice' holds a colon"},
    {{"proxy_user=a\nb"}, "the value of proxy_user holds a line feed"},
    {{"http_host=fine", "https_port=1\n"}, "the value of https_port holds a line feed"},
    {{"proxy_pwd=-", "proxy_pwd=-"}, "standard input holds one password"},
    // A no_proxy entry that would match nothing, named alone.
    {{"no_proxy=corp.example, proxy.example:3128"},
     "no_proxy: entry 'proxy.example:3128' holds a port"},
    {{"no_proxy=[2001:db8::1]:443"}, "entry '[2001:db8::1]:443' holds a port"},
    {{"no_proxy=*.corp.example"}, "entry '*.corp.example' holds '*'"},
    {{"no_proxy=a.example,*"}, "entry '*' matches every host only as the whole list"},
    {{"no_proxy=corp example"}, "entry 'corp example' holds a blank"},
    {{"no_proxy=10.0.0.0/33"}, "entry '10.0.0.0/33' has a prefix length other than 0 to 32"},
    {{"no_proxy=2001:db8::/129"}, "has a prefix length other than 0 to 128"},
    {{"no_proxy=10.0.0"}, "entry '10.0.0' is not an IPv4 address"},
    {{"no_proxy=2001:db8::zz"}, "entry '2001:db8::zz' is not an IPv6 address"},
    {{"no_proxy=corp..example"}, "has an empty label"},
    {{"no_proxy=."}, "entry '.' names no host"},
    {{"no_proxy=a\nb"}, "the value of no_proxy holds a line feed"},
    // Refused after a good value: nothing of the good one is saved either.
    {{"http_host=proxy.example", "http_port=3128", "proxy_enabled=on"}, "takes yes or no"},
};

TEST_F(Command, RefusedSetChangesNothingAndNamesTheArgument) {
    const char *initials[] = {
        nullptr,
        "proxy_enabled=no\r\nno equals sign here\nhttp_host=a\nhttp_host=b\nlast=no-line-feed",
    };
    for (const char *initial : initials) {
        for (const Refusal &row : kRefusals) {
            SCOPED_TRACE(std::string(initial ? "with a file " : "without a file ") +
                         Joined(row.args));
            Conf(initial);
            std::vector<std::string> args = {"set"};
            args.insert(args.end(), row.args.begin(), row.args.end());
            // Input that a read of the password would take.
            Result r = Cli(args, "Never-Read-1\n");
            EXPECT_EQ(r.status, 2) << r;
            EXPECT_EQ(r.out, "");
            EXPECT_NE(r.err.find(row.message), std::string::npos) << r;
            EXPECT_NE(r.err.find("nothing changed"), std::string::npos) << r;
            if (initial == nullptr)
                EXPECT_FALSE(sandbox::Exists(kConf));
            else
                EXPECT_EQ(sandbox::ReadFile(kConf).value_or("(missing)"), initial);
            // Refused before anything was read: not even the cache was built.
            EXPECT_FALSE(sandbox::Exists(kCache));
            EXPECT_FALSE(sandbox::Exists(kConfNew));
        }
    }
}

TEST_F(Command, SetTakesEveryValueThatCanWork) {
    const struct {
        const char *arg;
        const char *line;  // as the file then holds it
    } rows[] = {
        {"http_host=proxy.example", "http_host=proxy.example"},
        {"http_host=Proxy-1.Example.", "http_host=Proxy-1.Example."},
        {"http_host=my_proxy", "http_host=my_proxy"},
        {"http_host=10.0.0.1", "http_host=10.0.0.1"},
        {"http_host=2001:db8::1", "http_host=2001:db8::1"},
        {"http_host=[2001:db8::1]", "http_host=[2001:db8::1]"},
        {"http_host=::ffff:192.0.2.1", "http_host=::ffff:192.0.2.1"},
        {"http_host=", "http_host="},
        {"http_port=1", "http_port=1"},
        {"http_port=65535", "http_port=65535"},
        {"https_port=", "https_port="},
        {"proxy_enabled=yes", "proxy_enabled=yes"},
        {"proxy_enabled=no", "proxy_enabled=no"},
        // A switch in any case, written as the loads' word.
        {"proxy_enabled=Yes", "proxy_enabled=yes"},
        {"auth_enabled=YES", "auth_enabled=yes"},
        {"bypass_enabled=NO", "bypass_enabled=no"},
        {"proxy_user=", "proxy_user="},
        {"proxy_user=DOMAIN\\alice", "proxy_user=DOMAIN\\alice"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.arg);
        Conf(nullptr);
        Result r = Cli({"set", row.arg});
        EXPECT_EQ(r.status, 0) << r;
        EXPECT_EQ(r.err, "");
        std::string file = sandbox::ReadFile(kConf).value_or("");
        EXPECT_NE(("\n" + file).find(std::string("\n") + row.line + "\n"), std::string::npos)
            << file;
    }
}

TEST_F(Command, FailedSaveExitsOneWithTheStatusMessage) {
    const std::string before = kOn + "other=1\n";
    Conf(before.c_str());
    // A directory where the save's temporary file must go.
    ASSERT_EQ(::mkdir(kConfNew, 0755), 0);
    Result r = Cli({"set", "proxy_enabled=no", "proxy_user=bob"});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("cannot save the policy (proxy_enabled, proxy_user): "
                         "Write data to the device failed"),
              std::string::npos)
        << r;
    EXPECT_EQ(sandbox::ReadFile(kConf).value_or("(missing)"), before);

    r = Cli({"set", "https_host=secure.example"});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_NE(r.err.find("cannot save the HTTPS proxy (https_host)"), std::string::npos) << r;
    EXPECT_EQ(sandbox::ReadFile(kConf).value_or("(missing)"), before);
}

// A save whose file is in place but whose cache refresh failed has saved:
// exit 0 after one warning line.  One that left the file as it was exits 1.
TEST_F(Command, SetExitsZeroWhenTheFileHoldsTheChange) {
    const std::string before = kOn + "other=1\n";
    Conf(before.c_str());
    ReplaceCopyProgram("#!/bin/sh\nexit 1\n");
    Result r = Cli({"set", "proxy_user=bob", "http_port=3129"});
    RestoreCopyProgram();
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, "");
    // One save of both records: one warning line.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r;
    EXPECT_NE(
        r.err.find("set: warning: the policy and the HTTP proxy (proxy_user, http_port) saved"),
        std::string::npos)
        << r;
    const std::string text = sandbox::ReadFile(kConf).value_or("");
    EXPECT_NE(text.find("proxy_user=bob\n"), std::string::npos) << text;
    EXPECT_NE(text.find("http_port=3129\n"), std::string::npos) << text;

    // The file unchanged: the first save fails and nothing else is tried.
    Conf(before.c_str());
    ASSERT_EQ(::mkdir(kConfNew, 0755), 0);
    r = Cli({"set", "proxy_user=bob", "http_port=3129"});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.err.find("warning"), std::string::npos) << r;
    EXPECT_EQ(sandbox::ReadFile(kConf).value_or("(missing)"), before);
}

// Six administrators change six keys of the policy at the same moment,
// round after round: no change is lost.
TEST_F(Command, ConcurrentSetsKeepEveryChange) {
    const char *keys[] = {"proxy_user",  "proxy_pwd",      "proxy_enabled",
                          "adv_enabled", "bypass_enabled", "auth_enabled"};
    constexpr int kRounds = 20;
    std::string first_lost;  // the first round's text where it parts from the expected one
    for (int round = 0; round < kRounds; ++round) {
        const bool on = round % 2 == 0;
        const std::string from = on ? "no" : "yes", to = on ? "yes" : "no";
        Conf(("proxy_user=x\nproxy_pwd=x\nproxy_enabled=" + from + "\nadv_enabled=" + from +
              "\nbypass_enabled=" + from + "\nauth_enabled=" + from + "\nkeep=1\n")
                 .c_str());
        std::vector<pid_t> pids;
        for (int p = 0; p < 6; ++p) {
            const std::string value = p < 2 ? "r" + std::to_string(round) : to;
            pid_t pid = ::fork();
            if (pid == 0) {
                Result r = Cli({"set", std::string(keys[p]) + "=" + value});
                ::_exit(r.status == 0 ? 0 : 1);
            }
            pids.push_back(pid);
        }
        for (pid_t pid : pids) EXPECT_EQ(sandbox::Wait(pid), 0);
        const std::string r = std::to_string(round);
        if (first_lost.empty())
            first_lost = key_lines::FirstDifference("round " + r + ", " + kConf,
                                                    SavedLines(-1, {{"proxy_user", "r" + r},
                                                                    {"proxy_pwd", "r" + r},
                                                                    {"proxy_enabled", to},
                                                                    {"adv_enabled", to},
                                                                    {"bypass_enabled", to},
                                                                    {"auth_enabled", to}}) +
                                                        "keep=1\n",
                                                    sandbox::ReadFile(kConf).value_or("<no file>"));
    }
    EXPECT_EQ(first_lost, "");
}

// A load that could not read the configuration gives the defaults; set must
// not save them over the real values.
TEST_F(Command, SetNeverSavesWhatAFailedLoadGave) {
    const std::string before = kOn + "auth_enabled=yes\nproxy_pwd=" + kPassword + "\n";
    const struct {
        const char *name;
        void (*fault)();
    } rows[] = {
        {"the configuration cannot be read", [] { MakeConfUnreadable(); }},
        {"it cannot be read, a trusted empty cache",
         [] {
             sandbox::WriteFile(kCache, "", 0644);
             MakeConfUnreadable();
         }},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        ::umount2(kConf, MNT_DETACH);
        Conf(before.c_str());
        row.fault();
        Result r = Cli({"set", "proxy_user=bob", "https_host=secure.example"});
        ::umount2(kConf, MNT_DETACH);
        EXPECT_EQ(r.status, 1) << r;
        EXPECT_NE(r.err.find("set: cannot read /etc/proxy.conf"), std::string::npos) << r;
        EXPECT_NE(r.err.find("nothing changed"), std::string::npos) << r;
        EXPECT_EQ(sandbox::ReadFile(kConf).value_or("(missing)"), before);
        EXPECT_FALSE(sandbox::Exists(kConfNew));
    }
    // Once it can be read, the same command saves, an empty cache or not:
    // every value of the file is kept.
    for (bool empty_cache : {false, true}) {
        SCOPED_TRACE(empty_cache ? "a trusted empty cache" : "no cache");
        sandbox::RemoveAll(kCache);
        Conf(before.c_str());
        if (empty_cache) sandbox::WriteFile(kCache, "", 0644);
        Result r = Cli({"set", "proxy_user=bob"});
        EXPECT_EQ(r.status, 0) << r;
        const std::string after = sandbox::ReadFile(kConf).value_or("");
        for (const char *line : {"proxy_user=bob\n", "proxy_enabled=yes\n", "auth_enabled=yes\n",
                                 "http_host=proxy.example\n", "http_port=3128\n"})
            EXPECT_NE(after.find(line), std::string::npos) << line << " in\n" << after;
        EXPECT_NE(after.find(std::string("proxy_pwd=") + kPassword + "\n"), std::string::npos);
    }
}

// Another local user plants a non-empty directory at the cache path and
// takes it away again, over and over, while the administrator changes the
// user: no save ever loses a value of the configuration.
TEST_F(Command, SetKeepsEveryValueWhileTheCachePathIsAttacked) {
    Conf(kOn + "auth_enabled=yes\nproxy_pwd=" + kPassword + "\n");
    pid_t attacker = ::fork();
    ASSERT_GE(attacker, 0);
    if (attacker == 0) {
        if (sandbox::CanSwitchUsers() &&
            (::setgid(sandbox::kOtherGid) != 0 || ::setuid(sandbox::kOtherUid) != 0))
            ::_exit(125);
        const std::string entry = std::string(kCache) + "/x";
        for (unsigned i = 0;; ++i) {
            if (::mkdir(kCache, 0755) == 0) {
                int fd = ::open(entry.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
                if (fd >= 0) ::close(fd);
                ::usleep(i % 7 * 150);
                ::unlink(entry.c_str());
                ::rmdir(kCache);
            }
            ::usleep(i % 5 * 100);
        }
    }
    int saved = 0, refreshes_failed = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
        const std::string user = "admin" + std::to_string(i);
        Result r = Cli({"set", "proxy_user=" + user});
        const std::string text = sandbox::ReadFile(kConf).value_or("");
        SCOPED_TRACE(testing::Message() << "round " << i << "\n" << r << "\n" << text);
        EXPECT_NE(text.find("proxy_enabled=yes\n"), std::string::npos);
        EXPECT_NE(text.find("auth_enabled=yes\n"), std::string::npos);
        EXPECT_NE(text.find(std::string("proxy_pwd=") + kPassword + "\n"), std::string::npos);
        EXPECT_NE(text.find("http_host=proxy.example\n"), std::string::npos);
        // A save whose refresh after the rename failed has still saved.
        EXPECT_NE(text.find("proxy_user=" + user + "\n"), std::string::npos);
        // It has saved: a failed refresh after the rename is a warning.
        EXPECT_EQ(r.status, 0) << r;
        if (r.err.find("set: warning: the policy (proxy_user) saved") != std::string::npos)
            ++refreshes_failed;
        else
            ++saved;
        if (HasFailure()) break;
    }
    ::kill(attacker, SIGKILL);
    int status;
    ::waitpid(attacker, &status, 0);
    EXPECT_GT(saved + refreshes_failed, 0);
    std::printf("attack: %d saves, %d of them with a failed refresh after the rename\n",
                saved + refreshes_failed, refreshes_failed);
}

}  // namespace
}  // namespace cli_test
