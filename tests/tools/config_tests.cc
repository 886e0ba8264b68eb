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
        "proxy_enabled=yes\nadv_enabled=yes\nbypass_enabled=no\nauth_enabled=no\n"
        "proxy_user=alice\nproxy_pwd=********\n"
        "http_host=proxy.example\nhttp_port=3128\nhttps_host=secure.example\nhttps_port=\n"
        "no_proxy= .corp.example, 10.0.0.0/8,bad entry\n";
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
