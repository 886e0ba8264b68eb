// SPDX-License-Identifier: MIT
// The command as a whole: help, version, wrong usage, answers that cannot
// be written.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "command_fixture.h"

namespace cli_test {
namespace {

TEST_F(Command, VersionAndHelpAnswerOnStandardOutput) {
    Result version = Cli({"--version"});
    EXPECT_EQ(version.out, "velkproxy " VELKPROXY_VERSION_TEXT "\n");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.err, "");

    const std::vector<std::vector<std::string>> rows = {
        {"--help"},         {"-h"},
        {"url", "--help"},  {"host", "-h"},
        {"show", "--help"}, {"set", "--help"},
        {"auth", "--help"}, {"interfaces", "--help"},
        {"env", "--help"},  {"url", "http://public.test/", "--help"},
        {"get", "--help"},  {"refresh", "--help"},
        {"exec", "--help"}, {"exec", "-h", "--", "true"},
    };
    for (const auto &args : rows) {
        SCOPED_TRACE(Joined(args));
        Result r = Cli(args);
        std::string expected =
            args[0][0] == '-' ? "Usage: velkproxy VERB" : "Usage: velkproxy " + args[0];
        EXPECT_EQ(r.out.rfind(expected, 0), 0u) << r;
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
    }
    // Help answers without looking at the configuration.
    EXPECT_FALSE(sandbox::Exists(kCache));
}

TEST_F(Command, WrongUsageExitsTwoWithAMessageAndNoAnswer) {
    const std::vector<std::vector<std::string>> rows = {
        {},
        {"frobnicate"},
        {"--verbose"},
        {"show", "extra"},
        {"show", "--bogus"},
        {"show", "--show-password=yes"},
        {"auth", "x"},
        {"interfaces", "--mode"},
        {"interfaces", "--mode", "sideways"},
        {"interfaces", "--mode=masters"},
        {"env", "--with-credential=yes"},
        {"set"},
        {"url", "-x"},
        {"url", "--json=yes"},
        {"show", "--json", "x"},
        {"get"},
        {"get", "nokey"},
        {"get", "proxy_user", "Proxy_pwd"},
        {"refresh", "now"},
        {"exec"},
        {"exec", "--"},
        {"exec", "--bogus", "true"},
    };
    for (const auto &args : rows) {
        SCOPED_TRACE(Joined(args));
        Result r = Cli(args);
        EXPECT_EQ(r.status, 2) << r;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("velkproxy"), std::string::npos) << r;
    }
}

TEST_F(Command, AnswerThatCannotBeWrittenExitsOne) {
    Conf(kOn);
    for (const char *verb : {"show", "env", "--version"}) {
        SCOPED_TRACE(verb);
        Result r = runner::Run(
            {"/bin/sh", "-c", "exec \"$0\" \"$1\" >/dev/full", VELKPROXY_CLI_PATH, verb});
        EXPECT_EQ(r.status, 1) << r;
        EXPECT_NE(r.err.find("cannot write to standard output: No space left on device"),
                  std::string::npos)
            << r;
    }
}

TEST_F(Command, UnreadableConfigurationIsSaidByEveryVerbThatReads) {
    if (!sandbox::CanSwitchUsers()) GTEST_SKIP() << "needs real root to run as another user";
    const std::string conf = kOn + "proxy_user=alice\nproxy_pwd=" + kPassword + "\n";
    const std::vector<std::vector<std::string>> reading = {
        {"url", "http://public.test/"},
        {"host", "public.test"},
        {"show"},
        {"show", "--json"},
        {"get", "http_host"},
        {"set", "http_port=3129"},
        {"refresh"},
        {"check"},
        {"auth"},
        {"env"},
        {"exec", "--", "/bin/true"},
    };
    // Without a cache, and with one that a reader as root left behind.
    for (bool cached : {false, true}) {
        for (const auto &args : reading) {
            SCOPED_TRACE(std::string(cached ? "cached " : "") + Joined(args));
            Conf(conf);
            ASSERT_EQ(::chmod(kConf, 0600), 0);
            if (cached) {
                ASSERT_EQ(Cli({"show"}).status, 0);
            }
            Result r = CliAsOther(args);
            EXPECT_EQ(r.status, 1) << r;
            EXPECT_EQ(r.out, "");
            // The command's own line, and nothing of the copy program's.
            std::string said = "velkproxy: " + args[0] +
                               ": cannot read /etc/proxy.conf: " + std::strerror(EACCES) + "\n";
            if (args[0] == "set") said += "velkproxy: set: nothing changed\n";
            EXPECT_EQ(r.err, said);
            EXPECT_EQ(sandbox::ReadFile(kConf).value_or("(missing)"), conf);
        }
    }
    // Verbs that do not read the configuration answer as before.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"interfaces"}, {"--help"}, {"show", "--help"}}) {
        SCOPED_TRACE(Joined(args));
        Result r = CliAsOther(args);
        EXPECT_EQ(r.status, 0) << r;
        EXPECT_EQ(r.err, "");
    }
}

// A checkout in a home of mode 0700: the sandbox shows the way open to the
// other users that tests run the command as, and leaves the home's mode.
TEST_F(Command, AnotherUserRunsItFromACheckoutOnlyRootCanSearch) {
    if (!sandbox::CanSwitchUsers()) GTEST_SKIP() << "needs real root to run as another user";
    ASSERT_EQ(::mkdir("/tmp/home", 0700), 0);
    ASSERT_EQ(::mkdir("/tmp/home/checkout", 0755), 0);
    for (auto [from, to] : {std::pair{VELKPROXY_SANDBOX_PATH, "velk-sandbox"},
                            std::pair{VELKPROXY_CLI_PATH, "velkproxy"}}) {
        auto program = sandbox::ReadFile(from);
        ASSERT_TRUE(program) << from;
        sandbox::WriteFile(std::string("/tmp/home/checkout/") + to, *program, 0755);
    }
    Conf(kOn);
    // A sandbox of its own, entered from the checkout as the test command
    // is.  The shell runs the command once it is the other user: setpriv's
    // own exec still has root's privilege.
    Result r = runner::Run(
        {"/usr/bin/env", "-C", "/tmp/home/checkout", "-u", "VELKPROXY_TEST_SANDBOX",
         "./velk-sandbox", "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/bin/sh",
         "-c", "exec \"$0\" \"$@\"", "/tmp/home/checkout/velkproxy", "get", "http_host"});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, "proxy.example\n") << r;
    struct stat home;
    ASSERT_EQ(::stat("/tmp/home", &home), 0);
    EXPECT_EQ(home.st_mode & 07777, 0700u);
}

}  // namespace
}  // namespace cli_test
