// show, set and auth: the configuration as the command reads and saves it.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "command_fixture.h"

namespace cli_test {
namespace {

TEST_F(Command, ShowPrintsEveryKeyAsTheLibraryLoadsIt) {
    const std::string full =
        "proxy_enabled=YES\nadv_enabled=yes\nbypass_enabled=\nauth_enabled=on\n"
        "proxy_user=alice\nproxy_pwd=" +
        std::string(kPassword) +
        "\nhttp_host=old\nhttp_host=proxy.example\nhttp_port=3128\n"
        "https_host=secure.example\nhttps_port=\nunknown=1\n";
    const std::string full_out =
        "proxy_enabled=yes\nadv_enabled=yes\nbypass_enabled=no\nauth_enabled=no\n"
        "proxy_user=alice\nproxy_pwd=********\n"
        "http_host=proxy.example\nhttp_port=3128\nhttps_host=secure.example\nhttps_port=\n";
    std::string shown = full_out;
    shown.replace(shown.find("********"), 8, kPassword);
    const Case rows[] = {
        {std::nullopt, {}, "", kDefaultShow, 0, ""},   {"", {}, "", kDefaultShow, 0, ""},
        {"proxy_pwd=\n", {}, "", kDefaultShow, 0, ""}, {full, {}, "", full_out, 0, ""},
        {full, {"--show-password"}, "", shown, 0, ""},
    };
    for (const Case &c : rows) {
        SCOPED_TRACE(c.conf.value_or("(none)") + " " + Joined(c.args));
        Conf(c.conf);
        std::vector<std::string> args = {"show"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ExpectCase(c, Cli(args));
    }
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

}  // namespace
}  // namespace cli_test
