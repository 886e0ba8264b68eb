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

TEST_F(Command, SetSavesEachTouchedRecordOnce) {
    // The order of the lines tells which saves ran: each save writes its
    // own keys first and carries the others over behind them.
    const struct {
        const char *initial;
        std::vector<std::string> args;
        const char *expected;
    } rows[] = {
        {nullptr,
         {"proxy_enabled=yes", "http_host=proxy.example", "http_port=3128"},
         "http_host=proxy.example\nhttp_port=3128\nproxy_user=\nproxy_pwd=\nproxy_enabled=yes\n"
         "adv_enabled=no\nbypass_enabled=yes\nauth_enabled=no\n"},
        {"other=1\nproxy_enabled=no\nhttp_host=old\n",
         {"proxy_enabled=yes", "https_port=8443", "http_host=new", "proxy_user=u"},
         "https_host=\nhttps_port=8443\nhttp_host=new\nhttp_port=80\nproxy_user=u\nproxy_pwd=\n"
         "proxy_enabled=yes\nadv_enabled=no\nbypass_enabled=yes\nauth_enabled=no\nother=1\n"},
        {"proxy_enabled=yes\nhttp_host=a\n",
         {"http_port=8080"},
         "http_host=a\nhttp_port=8080\nproxy_enabled=yes\n"},
        {"x=1\n",
         {"proxy_user=a", "auth_enabled=yes", "proxy_user=b"},
         "proxy_user=b\nproxy_pwd=\nproxy_enabled=no\nadv_enabled=no\nbypass_enabled=yes\n"
         "auth_enabled=yes\nx=1\n"},
        {nullptr,
         {"proxy_pwd=a=b c\r", "https_host="},
         "https_host=\nhttps_port=443\nproxy_user=\nproxy_pwd=a=b c\r\nproxy_enabled=no\n"
         "adv_enabled=no\nbypass_enabled=yes\nauth_enabled=no\n"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(Joined(row.args));
        Conf(row.initial);
        std::vector<std::string> args = {"set"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        Result r = Cli(args);
        EXPECT_EQ(r.status, 0) << r;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(sandbox::ReadFile(kConf).value_or("(missing)"), row.expected);
    }
}

TEST_F(Command, RefusedSetChangesNothingAndNamesTheArgument) {
    const char *initials[] = {
        nullptr,
        "proxy_enabled=no\r\nno equals sign here\nhttp_host=a\nhttp_host=b\nlast=no-line-feed",
    };
    const struct {
        std::vector<std::string> args;
        const char *message;
    } rows[] = {
        {{"nokey=1"}, "unknown key 'nokey'"},
        {{"Proxy_enabled=yes"}, "unknown key 'Proxy_enabled'"},
        {{"http_port=1", "=x"}, "unknown key ''"},
        {{"proxy_enabled=maybe"}, "proxy_enabled takes yes or no, not 'maybe'"},
        {{"bypass_enabled=YES"}, "bypass_enabled takes yes or no"},
        {{"adv_enabled="}, "adv_enabled takes yes or no"},
        {{"proxy_user=a\nb"}, "the value of proxy_user holds a line feed"},
        {{"http_host=fine", "https_port=1\n"}, "the value of https_port holds a line feed"},
        {{"http_host"}, "argument 1 is not KEY=VALUE"},
        {{"auth_enabled=yes", "proxy_user=x", "http_host"}, "argument 3 is not KEY=VALUE"},
    };
    for (const char *initial : initials) {
        for (const auto &row : rows) {
            SCOPED_TRACE(std::string(initial ? "with a file " : "without a file ") +
                         Joined(row.args));
            Conf(initial);
            std::vector<std::string> args = {"set"};
            args.insert(args.end(), row.args.begin(), row.args.end());
            Result r = Cli(args);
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
