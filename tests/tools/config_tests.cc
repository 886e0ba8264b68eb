// SPDX-License-Identifier: MIT
// show, get, auth and refresh: the configuration as the command reads it.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "command_fixture.h"
#include "velkproxy.h"

namespace cli_test {
namespace {

TEST_F(Command, ShowPrintsEveryKeyAsTheLibraryLoadsIt) {
    const std::string full =
        "proxy_enabled=YES\nadv_enabled=yes\nbypass_enabled=\nauth_enabled=on\n"
        "proxy_user=alice\nproxy_pwd=" +
        std::string(kPassword) +
        "\nhttp_host=old\nhttp_host=proxy.example\nhttp_port=3128\n"
        "https_host=secure.example\nhttps_port=\nunknown=1\n"
        "no_proxy=first.example\nno_proxy= .corp.example, 10.0.0.0/8,bad entry\n";
    const std::string full_out =
        key_lines::ShowText({{"proxy_enabled", "yes"},
                             {"adv_enabled", "yes"},
                             {"bypass_enabled", "no"},
                             {"auth_enabled", "no"},
                             {"proxy_user", "alice"},
                             {"http_host", "proxy.example"},
                             {"http_port", "3128"},
                             {"https_host", "secure.example"},
                             {"https_port", ""},
                             {"no_proxy", " .corp.example, 10.0.0.0/8,bad entry"}});
    std::string shown = full_out;
    shown.replace(shown.find("********"), 8, kPassword);
    const Case rows[] = {
        {std::nullopt, {}, "", kDefaultShow, 0, ""},   {"", {}, "", kDefaultShow, 0, ""},
        {"proxy_pwd=\n", {}, "", kDefaultShow, 0, ""}, {full, {}, "", full_out, 0, ""},
        {full, {"--show-password"}, "", shown, 0, ""},
    };
    ExpectCases("show", rows);
}

TEST_F(Command, AuthPrintsTheCredentialOnlyWhenProxyAndAuthAreOn) {
    const std::string long_pwd(300, 'p');
    const std::string long_conf =
        "proxy_enabled=yes\nauth_enabled=yes\nproxy_user=u\nproxy_pwd=" + long_pwd + "\n";
    const Case rows[] = {
        {"proxy_enabled=yes\nauth_enabled=yes\nproxy_user=alice\nproxy_pwd=p:w rd\n",
         {},
         "",
         "alice:p:w rd\n",
         0,
         ""},
        {"proxy_enabled=yes\nauth_enabled=yes\n", {}, "", ":\n", 0, ""},
        {long_conf, {}, "", "u:" + long_pwd + "\n", 0, ""},
        {"proxy_enabled=yes\nauth_enabled=no\nproxy_user=alice\nproxy_pwd=x\n", {}, "", "", 0, ""},
        {"proxy_enabled=no\nauth_enabled=yes\nproxy_user=alice\nproxy_pwd=x\n", {}, "", "", 0, ""},
        {std::nullopt, {}, "", "", 0, ""},
    };
    for (const Case &c : rows) {
        SCOPED_TRACE(c.conf.value_or("(none)"));
        Conf(c.conf);
        ExpectCase(c, Cli({"auth"}));
    }
}

TEST_F(Command, PasswordIsPrintedOnlyWhereItIsAskedFor) {
    const std::string conf = kOn + "auth_enabled=yes\nproxy_user=alice\nproxy_pwd=" + kPassword +
                             "\nhttps_host=secure.example\n";
    const std::string new_password = "Quagga-New-7";
    const std::vector<std::vector<std::string>> silent = {
        {"show"},
        {"env"},
        {"url", "http://public.test/"},
        {"host", "public.test"},
        {"interfaces"},
        {"set", "proxy_pwd=" + new_password + "\nx"},
        {"set", new_password},
        {"set", "proxy_pwd", kPassword},
        {"set", "http_port=3129"},
        {"show"},
    };
    Conf(conf.c_str());
    for (const auto &args : silent) {
        SCOPED_TRACE(Joined(args));
        Result r = Cli(args);
        EXPECT_EQ(r.out.find(kPassword), std::string::npos) << r;
        EXPECT_EQ(r.err.find(kPassword), std::string::npos) << r;
        EXPECT_EQ(r.out.find(new_password), std::string::npos) << r;
        EXPECT_EQ(r.err.find(new_password), std::string::npos) << r;
    }
    // And it is there to be printed: the checks above could fail.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"show", "--show-password"},
          {"env", "--with-credential"},
          {"auth"}}) {
        SCOPED_TRACE(Joined(args));
        Result r = Cli(args);
        EXPECT_NE(r.out.find(kPassword), std::string::npos) << r;
    }
}

TEST_F(Command, GetPrintsEachKeyAsShowDoes) {
    const std::string conf =
        kOn + "proxy_user=alice\nproxy_pwd=" + kPassword + "\nadv_enabled=YES\n";
    const Case rows[] = {
        {conf, {"http_host", "http_port"}, "", "proxy.example\n3128\n", 0, ""},
        {conf, {"adv_enabled", "bypass_enabled", "https_port"}, "", "yes\nyes\n443\n", 0, ""},
        {conf, {"proxy_pwd"}, "", "********\n", 0, ""},
        {conf,
         {"--show-password", "proxy_pwd", "proxy_user"},
         "",
         std::string(kPassword) + "\nalice\n",
         0,
         ""},
        {conf, {"http_host", "http_host"}, "", "proxy.example\nproxy.example\n", 0, ""},
        {std::nullopt, {"proxy_enabled", "http_host"}, "", "no\n\n", 0, ""},
        {conf, {"http_host", "nokey"}, "", "", 2, "get: unknown key 'nokey'"},
    };
    ExpectCases("get", rows);
}

TEST_F(Command, RefreshMakesAHandEditSeen) {
    Conf(kOn);
    ASSERT_EQ(Cli({"get", "proxy_enabled"}).out, "yes\n");
    // The library reads its cache, so a hand edit stays unseen until refresh.
    WriteConf("proxy_enabled=no\n");
    ASSERT_EQ(Cli({"get", "proxy_enabled"}).out, "yes\n");
    Result r = Cli({"refresh"});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Cli({"get", "proxy_enabled"}).out, "no\n");
    // Without a configuration the cache becomes empty: the defaults.
    sandbox::RemoveAll(kConf);
    EXPECT_EQ(Cli({"refresh"}).status, 0);
    EXPECT_EQ(Cli({"show"}).out, kDefaultShow);
}

TEST_F(Command, RefreshThatFailsSaysWhy) {
    Conf(kOn);
    // Faults of the cache's place: no room to write in, or a directory
    // where the cache goes.
    const std::function<bool()> faults[] = {
        [] { return ::mount(nullptr, "/tmp", nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0; },
        [] { return ::mkdir(kCache, 0755) == 0 && ::mkdir("/tmp/velkproxy.conf/x", 0755) == 0; },
    };
    for (const auto &fault : faults) {
        Conf(kOn);
        ASSERT_TRUE(fault()) << std::strerror(errno);
        Result r = Cli({"refresh"});
        EXPECT_EQ(r.status, 1) << r;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("velkproxy: refresh: cannot rebuild the cache: ", 0), 0u) << r;
        bool known = false;
        for (int code : {PROXY_ERR_WRITE_DEVICE, PROXY_ERR_CREATE_FILE, PROXY_ERR_OPEN_FILE})
            known = known || r.err.find(VELKProxyStrError(code)) != std::string::npos;
        EXPECT_TRUE(known) << r;
        ::mount(nullptr, "/tmp", nullptr, MS_REMOUNT, nullptr);
        sandbox::RemoveAll(kCache);
    }
}

}  // namespace
}  // namespace cli_test

namespace cli_test {
namespace {

// url, get, show and check, and the bridges, agree in every state of a
// first configuration: a file that can be read is answered whatever the
// cache holds; nothing at all is the defaults; anything else is refused by
// each, with the reason, and apt is given the proxy where nothing listens.
TEST_F(Command, ReadingVerbsAgreeOnAFirstConfigurationWhateverTheCache) {
    const auto cache = [](const char *text, mode_t mode) {
        sandbox::WriteFile(kCache, text, 0644);
        ASSERT_EQ(::chmod(kCache, mode), 0);
    };
    enum Outcome { kAnswered, kDefaults, kRefused };
    const struct {
        const char *what;
        std::function<void()> make;
        Outcome outcome;
        const char *why;
    } rows[] = {
        {"an empty trusted cache",
         [&] {
             cache("", 0644);
             WriteConf(kOn);
         },
         kAnswered, ""},
        {"a marked cache of older values",
         [&] {
             cache("proxy_enabled=no\n", 0644 | S_ISVTX);
             WriteConf(kOn);
         },
         kAnswered, ""},
        {"a stale cache that others may write",
         [&] {
             cache("proxy_enabled=no\nhttp_host=stale.example\n", 0666);
             WriteConf(kOn);
         },
         kAnswered, ""},
        {"no configuration, an empty cache", [&] { cache("", 0644); }, kDefaults, ""},
        {"a directory", [] { ASSERT_EQ(::mkdir(kConf, 0755), 0); }, kRefused, "not a regular file"},
        {"a FIFO, an empty cache",
         [&] {
             cache("", 0644);
             ASSERT_EQ(::mkfifo(kConf, 0644), 0);
         },
         kRefused, "not a regular file"},
        {"a dangling link", [] { ASSERT_EQ(::symlink("/etc/not-mounted", kConf), 0); }, kRefused,
         "a link to nothing"},
        {"unreadable, an empty cache",
         [&] {
             cache("", 0644);
             WriteConf(kOn);
             MakeConfUnreadable();
         },
         kRefused, ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        ::umount2(kConf, MNT_DETACH);
        for (const char *path : {kConf, kCache}) sandbox::RemoveAll(path);
        ASSERT_NO_FATAL_FAILURE(row.make());
        const Result url = Cli({"url", "http://203.0.113.7/"});
        const Result get = Cli({"get", "proxy_enabled"});
        const Result show = Cli({"show"});
        const Result check = Cli({"check"});
        // And the bridges, which fail closed.
        const Result env = Cli({"env"});
        const Result pac = Cli({"pac"});
        const Result exec = Cli({"exec", "--", "/bin/echo", "ran"});
        const Result apt = Cli({"apt-proxy", "http://203.0.113.7/"});
        ::umount2(kConf, MNT_DETACH);
        if (row.outcome == kRefused) {
            EXPECT_EQ(apt.status, 0) << apt;
            EXPECT_EQ(apt.out, "http://127.0.0.1:9\n");
            for (const auto &[verb, r] : {std::pair{"url", url},
                                          {"get", get},
                                          {"show", show},
                                          {"check", check},
                                          {"env", env},
                                          {"pac", pac},
                                          {"exec", exec}}) {
                SCOPED_TRACE(verb);
                EXPECT_EQ(r.status, 1) << r;
                EXPECT_EQ(r.out, "");
                EXPECT_NE(r.err.find(std::string(verb) + ": cannot read /etc/proxy.conf"),
                          std::string::npos)
                    << r;
                EXPECT_NE(r.err.find(row.why), std::string::npos) << r;
            }
            continue;
        }
        const bool on = row.outcome == kAnswered;
        EXPECT_EQ(url.status, 0) << url;
        EXPECT_EQ(url.out, on ? "http://proxy.example:3128\n" : "direct://\n");
        EXPECT_EQ(get.status, 0) << get;
        EXPECT_EQ(get.out, on ? "yes\n" : "no\n");
        EXPECT_EQ(show.status, 0) << show;
        EXPECT_NE(show.out.find(on ? "proxy_enabled=yes\nadv_enabled=no\n"
                                   : "proxy_enabled=no\nadv_enabled=no\n"),
                  std::string::npos)
            << show.out;
        EXPECT_NE(show.out.find(on ? "http_host=proxy.example\nhttp_port=3128\n"
                                   : "http_host=\nhttp_port=80\n"),
                  std::string::npos)
            << show.out;
        EXPECT_EQ(check.status, 0) << check;
        EXPECT_EQ(check.out, "");
        EXPECT_EQ(exec.out, "ran\n");
        EXPECT_EQ(apt.out, on ? "http://proxy.example:3128\n" : "DIRECT\n");
        EXPECT_EQ(env.out.find("proxy.example:3128") != std::string::npos, on) << env.out;
    }
}

}  // namespace
}  // namespace cli_test
