// SPDX-License-Identifier: MIT
// env and exec: the proxy variables for programs that do not link the
// library.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/text_forms.h"
#include "command_fixture.h"

namespace cli_test {
namespace {

// no_proxy as env writes it with bypass on and no interface of its own:
// the fixed entries, then the fixture's names in /etc/hosts that are
// bypassed (not public.test, not global6.test; localhost is fixed).
constexpr char kFixedEntries[] =
    "localhost,127.0.0.1,::1,[::1],10.0.0.0/8,127.0.0.0/8,169.254.0.0/16,172.16.0.0/12,"
    "192.168.0.0/16,fc00::/6";
constexpr char kBypassedNames[] = ",intranet.test,ula.test";
const std::string kNoProxyFixed = std::string(kFixedEntries) + kBypassedNames;

// What env prints: each variable in both cases, exported or unset.
std::string EnvText(const std::string &http, const std::string &https,
                    const std::string &no_proxy) {
    std::string out;
    const std::pair<const char *, std::string> vars[] = {
        {"http_proxy", http},   {"HTTP_PROXY", http},   {"https_proxy", https},
        {"HTTPS_PROXY", https}, {"no_proxy", no_proxy}, {"NO_PROXY", no_proxy},
        {"all_proxy", ""},      {"ALL_PROXY", ""},
    };
    for (const auto &[name, value] : vars)
        out += value.empty() ? std::string("unset ") + name + "\n"
                             : std::string("export ") + name + "='" + value + "'\n";
    return out;
}

TEST_F(Command, EnvPrintsTheProxyVariablesForAShell) {
    const std::string adv = kOn + "adv_enabled=yes\nhttps_host=secure.example\nhttps_port=8443\n";
    const std::string auth = kOn + "auth_enabled=yes\nproxy_user=alice\nproxy_pwd=secret\n";
    const std::string plain = "http://proxy.example:3128";
    const std::string with_auth = "http://alice:secret@proxy.example:3128";
    const Case rows[] = {
        {std::nullopt, {}, "", EnvText("", "", ""), 0, ""},
        // Bypass does not matter while the proxy is off.
        {"proxy_enabled=no\nhttp_host=proxy.example\n", {}, "", EnvText("", "", ""), 0, ""},
        {(kOn + "bypass_enabled=no\n"), {}, "", EnvText(plain, plain, ""), 0, ""},
        {kOn, {}, "", EnvText(plain, plain, kNoProxyFixed), 0, ""},
        {adv, {}, "", EnvText(plain, "http://secure.example:8443", kNoProxyFixed), 0, ""},
        {(kOn + "adv_enabled=yes\n"), {}, "", EnvText(plain, "", kNoProxyFixed), 0, ""},
        {"proxy_enabled=yes\nadv_enabled=yes\nhttps_host=secure.example\n",
         {},
         "",
         EnvText("", "http://secure.example:443", kNoProxyFixed),
         0,
         ""},
        {"proxy_enabled=yes\nbypass_enabled=no\nhttp_host=2001:db8::1\nhttp_port=8080\n",
         {},
         "",
         EnvText("http://[2001:db8::1]:8080", "http://[2001:db8::1]:8080", ""),
         0,
         ""},
        {auth, {}, "", EnvText(plain, plain, kNoProxyFixed), 0, "--with-credential"},
        {auth, {"--with-credential"}, "", EnvText(with_auth, with_auth, kNoProxyFixed), 0, ""},
        // A credential that the proxy does not want is not added.
        {(kOn + "proxy_user=alice\nproxy_pwd=secret\n"),
         {"--with-credential"},
         "",
         EnvText(plain, plain, kNoProxyFixed),
         0,
         ""},
    };
    ExpectCases("env", rows);
}

// An administrator's name: one written bare also stands bare, upper-case
// (wget and Go read .NAME as the names below NAME alone; requests would
// match a bare lower-case name at the end of longer names), one written
// with a leading dot is kept so, and each form once whatever the case.
TEST_F(Command, EnvKeepsAnAdministratorsNameAsAName) {
    const std::string off = kOn + "bypass_enabled=no\nno_proxy=";
    const std::string plain = "http://proxy.example:3128";
    const struct {
        const char *list, *no_proxy;
    } rows[] = {
        {"corp.example", ".corp.example,CORP.EXAMPLE"},
        {".corp.example", ".corp.example"},
        {".corp.example, Corp.Example.", ".corp.example,CORP.EXAMPLE"},
        {"CORP.example, corp.example, .CORP.EXAMPLE", ".corp.example,CORP.EXAMPLE"},
        // No letter to change: the bare name would reach requests as a
        // suffix, so only the dotted one is written.
        {"10-20.30, .sub.10-20.30", ".10-20.30,.sub.10-20.30"},
        {".a.example,b.example", ".a.example,.b.example,B.EXAMPLE"},
    };
    std::vector<Case> cases;
    for (const auto &row : rows)
        cases.push_back(
            {off + row.list + "\n", {}, "", EnvText(plain, plain, row.no_proxy), 0, ""});
    ExpectCases("env", cases);
}

TEST_F(Command, EnvNoProxyHoldsTheSubnetsOfRunningInterfaces) {
    ASSERT_NO_FATAL_FAILURE(BuildInterfaces());
    Conf(kOn);
    Result r = Cli({"env"});
    const std::string plain = "http://proxy.example:3128";
    EXPECT_EQ(r.out,
              EnvText(plain, plain,
                      std::string(kFixedEntries) +
                          ",192.0.2.0/24,198.51.100.0/24,intranet.test,public.test,ula.test"))
        << r;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // public.test is on veth0's subnet now.  The library decides the same
    // for hosts on those subnets, and for one on the subnet of the
    // interface without carrier.
    r = Cli({"host", "192.0.2.77", "198.51.100.20", "203.0.113.10"});
    EXPECT_EQ(r.out, "bypass\nbypass\nproxy\n") << r;
}

constexpr const char *kVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                      "no_proxy",   "NO_PROXY",   "all_proxy",   "ALL_PROXY"};
// Every variable set to a value of the caller's before env or exec runs.
const std::vector<std::string> kStale = {
    "http_proxy=stale", "HTTP_PROXY=stale", "https_proxy=stale", "HTTPS_PROXY=stale",
    "no_proxy=stale",   "NO_PROXY=stale",   "all_proxy=stale",   "ALL_PROXY=stale"};

// The proxy variables in the output of env(1).
std::map<std::string, std::string> ProxyVariables(const std::string &environment) {
    std::map<std::string, std::string> vars;
    std::istringstream lines(environment);
    for (std::string line; std::getline(lines, line);) {
        for (const char *name : kVariables) {
            std::string prefix = std::string(name) + "=";
            if (line.rfind(prefix, 0) == 0) vars[name] = line.substr(prefix.size());
        }
    }
    return vars;
}

// What a POSIX shell holds after eval of the output: the variables as
// exported to a child, or absent.
std::map<std::string, std::string> ShellReadBack(const std::string &script_input) {
    Result r =
        runner::Run({"/bin/sh", "-c", "eval \"$(cat)\" || exit 9; exec env"}, script_input, kStale);
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.err, "");
    return ProxyVariables(r.out);
}

TEST_F(Command, EnvOutputReadsBackInAShellAsMeant) {
    const std::string odd =
        "proxy_enabled=yes\nhttp_host=proxy.example\nhttp_port=3128\nauth_enabled=yes\n"
        "proxy_user=al ice@x\nproxy_pwd=p'a:s$s%w\"d\\`$(id)\n";
    const std::string odd_url =
        "http://al%20ice%40x:p%27a%3As%24s%25w%22d%5C%60%24%28id%29@proxy.example:3128";
    const struct {
        std::optional<std::string> conf;
        std::vector<std::string> args;
        std::map<std::string, std::string> vars;
    } rows[] = {
        {odd,
         {"--with-credential"},
         {{"http_proxy", odd_url},
          {"HTTP_PROXY", odd_url},
          {"https_proxy", odd_url},
          {"HTTPS_PROXY", odd_url},
          {"no_proxy", kNoProxyFixed},
          {"NO_PROXY", kNoProxyFixed}}},
        {(kOn + "bypass_enabled=no\n"),
         {},
         {{"http_proxy", "http://proxy.example:3128"},
          {"HTTP_PROXY", "http://proxy.example:3128"},
          {"https_proxy", "http://proxy.example:3128"},
          {"HTTPS_PROXY", "http://proxy.example:3128"}}},
        {std::nullopt, {}, {}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.conf.value_or("(none)"));
        Conf(row.conf);
        std::vector<std::string> args = {"env"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        Result r = Cli(args);
        ASSERT_EQ(r.status, 0) << r;
        EXPECT_EQ(ShellReadBack(r.out), row.vars) << r;
    }
}

// systemd's own reader of environment files: the environment.d generator
// reads them as EnvironmentFile= does, and prints what it read.
constexpr char kEnvironmentGenerator[] =
    "/usr/lib/systemd/user-environment-generators/30-systemd-environment-d-generator";

// The variables that systemd reads from `file_text`, with their values as
// a program would get them.  The generator prints a value that needs it in
// double quotes with backslashes.
std::map<std::string, std::string> SystemdReadBack(const std::string &file_text,
                                                   std::string *messages = nullptr) {
    sandbox::RemoveAll("/tmp/config");
    EXPECT_EQ(::mkdir("/tmp/config", 0755), 0);
    EXPECT_EQ(::mkdir("/tmp/config/environment.d", 0755), 0);
    sandbox::WriteFile("/tmp/config/environment.d/50-proxy.conf", file_text);
    Result r = runner::Run({"/usr/bin/env", "-i", "XDG_CONFIG_HOME=/tmp/config",
                            "HOME=/nonexistent", kEnvironmentGenerator});
    EXPECT_EQ(r.status, 0) << r;
    if (messages) *messages = r.err;
    std::map<std::string, std::string> vars;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        std::size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string value = line.substr(eq + 1);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            std::string plain;
            for (std::size_t i = 1; i + 1 < value.size(); ++i) {
                char c = value[i];
                if (c == '\\' && i + 2 < value.size()) {
                    c = value[++i];
                    c = c == 't' ? '\t' : c == 'n' ? '\n' : c;
                }
                plain += c;
            }
            value = plain;
        }
        vars[line.substr(0, eq)] = value;
    }
    return vars;
}

TEST_F(Command, SystemdQuoteReadsBackThroughSystemd) {
    if (::access(kEnvironmentGenerator, X_OK) != 0) GTEST_SKIP() << "no " << kEnvironmentGenerator;
    // Every printable byte and the blanks.  environment.d alone expands
    // $NAME after reading, so the dollars here stand before no name.
    std::string all = "\t";
    for (int c = ' '; c <= '~'; ++c) all += static_cast<char>(c);
    const std::string texts[] = {all, " lead and trail ", "\"",  "\\",  "a\\qb", "`id`",
                                 "'", "#not a comment",   "x;y", "end$"};
    std::string file;
    for (std::size_t i = 0; i < std::size(texts); ++i)
        file += "V" + std::to_string(i) + "=" + velkcli::SystemdQuote(texts[i]) + "\n";
    std::string messages;
    std::map<std::string, std::string> vars = SystemdReadBack(file, &messages);
    EXPECT_EQ(messages, "");
    for (std::size_t i = 0; i < std::size(texts); ++i)
        EXPECT_EQ(vars["V" + std::to_string(i)], texts[i]) << file;
}

TEST_F(Command, EnvSystemdFormatReadsBackInSystemdAsTheShellFormatInAShell) {
    if (::access(kEnvironmentGenerator, X_OK) != 0) GTEST_SKIP() << "no " << kEnvironmentGenerator;
    const std::string odd =
        "proxy_enabled=yes\nhttp_host=proxy.example\nhttp_port=3128\nauth_enabled=yes\n"
        "proxy_user=al ice@x\nproxy_pwd=p'a:s$s%w\"d\\`$(id)\n";
    const struct {
        std::optional<std::string> conf;
        std::vector<std::string> args;
    } rows[] = {
        {odd, {"--with-credential"}}, {odd, {}}, {(kOn + "bypass_enabled=no\n"), {}}, {kOn, {}},
        {std::nullopt, {}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.conf.value_or("(none)") + Joined(row.args));
        Conf(row.conf);
        std::vector<std::string> args = {"env", "--format=systemd"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        Result systemd = Cli(args);
        ASSERT_EQ(systemd.status, 0) << systemd;
        args[1] = "--format=shell";
        Result shell = Cli(args);
        ASSERT_EQ(shell.status, 0) << shell;
        // Every variable in both cases, each a KEY=VALUE line, nothing else.
        std::istringstream lines(systemd.out);
        std::size_t count = 0;
        for (std::string line; std::getline(lines, line); ++count)
            EXPECT_EQ(line.substr(0, line.find('=') + 1), std::string(kVariables[count]) + "=")
                << systemd;
        EXPECT_EQ(count, std::size(kVariables));
        // What the shell leaves unset systemd reads as empty, which it
        // leaves out of what it prints.
        std::map<std::string, std::string> read = SystemdReadBack(systemd.out);
        for (auto it = read.begin(); it != read.end();)
            it = std::find(std::begin(kVariables), std::end(kVariables), it->first) ==
                         std::end(kVariables)
                     ? read.erase(it)
                     : std::next(it);
        EXPECT_EQ(read, ShellReadBack(shell.out)) << systemd.out;
    }
}

TEST_F(Command, EnvRefusesAnUnknownFormat) {
    const Case rows[] = {
        {kOn, {"--format=json"}, "", "", 2, "env: --format takes shell or systemd, not 'json'"},
        {kOn, {"--format"}, "", "", 2, "--format needs a value"},
    };
    ExpectCases("env", rows);
}

// The variables as a program that exec runs sees them.
std::map<std::string, std::string> ExecReadBack(const std::vector<std::string> &options) {
    std::vector<std::string> argv = {VELKPROXY_CLI_PATH, "exec"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {"--", "/usr/bin/env"});
    Result r = runner::Run(argv, "", kStale);
    EXPECT_EQ(r.status, 0) << r;
    return ProxyVariables(r.out);
}

TEST_F(Command, ExecGivesTheCommandWhatEvalOfEnvGivesTheShell) {
    const std::string auth = kOn + "auth_enabled=yes\nproxy_user=alice\nproxy_pwd=p@ss\n";
    const struct {
        std::optional<std::string> conf;
        std::vector<std::string> options;
    } rows[] = {
        {std::nullopt, {}},
        {kOn, {}},
        {(kOn + "bypass_enabled=no\n"), {}},
        {(kOn + "adv_enabled=yes\n"), {}},
        {auth, {"--with-credential"}},
        {auth, {}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.conf.value_or("(none)") + Joined(row.options));
        Conf(row.conf);
        std::vector<std::string> env_args = {"env"};
        env_args.insert(env_args.end(), row.options.begin(), row.options.end());
        Result env = Cli(env_args);
        ASSERT_EQ(env.status, 0) << env;
        std::map<std::string, std::string> from_exec = ExecReadBack(row.options);
        EXPECT_EQ(from_exec, ShellReadBack(env.out));
        // Stale values of the caller's never survive, in either case.
        for (const auto &[name, value] : from_exec) EXPECT_NE(value, "stale") << name;
    }
}

TEST_F(Command, ExecExitsWithTheCommandsStatus) {
    Conf(kOn);
    sandbox::WriteFile("/tmp/not-a-program", "plain text\n", 0644);
    ASSERT_EQ(::mkdir("/tmp/bin", 0755), 0);
    sandbox::WriteFile("/tmp/bin/script-without-x", "#!/bin/sh\nexit 3\n", 0644);
    const Case rows[] = {
        {kOn, {"--", "/bin/sh", "-c", "exit 7"}, "", "", 7, ""},
        {kOn, {"/bin/sh", "-c", "exit 0"}, "", "", 0, ""},
        // Everything after the command is the command's, options included.
        {kOn,
         {"/bin/sh", "-c", "echo \"$@\"", "sh", "--with-credential", "-h", "--"},
         "",
         "--with-credential -h --\n",
         0,
         ""},
        {kOn, {"/bin/sh", "-c", "cat"}, "through\n", "through\n", 0, ""},
        {kOn, {"/bin/sh", "-c", "kill -TERM $$"}, "", "", 128 + 15, ""},
        {kOn,
         {"/nonexistent/program"},
         "",
         "",
         127,
         "velkproxy: exec: /nonexistent/program: No such file or directory"},
        {kOn, {"velk-no-such-program"}, "", "", 127, "exec: velk-no-such-program:"},
        {kOn, {"/tmp/not-a-program"}, "", "", 126, "exec: /tmp/not-a-program: Permission denied"},
        {kOn, {"/tmp/bin/script-without-x"}, "", "", 126, "Permission denied"},
        {kOn, {"/tmp"}, "", "", 126, "exec: /tmp: Permission denied"},
    };
    for (const Case &c : rows) {
        SCOPED_TRACE(Joined(c.args));
        std::vector<std::string> args = {"exec"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ExpectCase(c, Cli(args, c.input));
    }
    // Found on PATH but not runnable: 126 too, not 127.
    Result r = runner::Run({"/usr/bin/env", "PATH=/tmp/bin:/usr/bin:/bin", VELKPROXY_CLI_PATH,
                            "exec", "script-without-x"});
    EXPECT_EQ(r.status, 126) << r;
}

// A directory of PATH that cannot be searched hides nothing that is found:
// 127 unless a file was found, as the shells answer.  Run as a process that
// permissions bind (no capability, none regained at exec); the shell runs
// the command once setpriv has dropped them.
TEST_F(Command, ExecSearchesPastADirectoryOfPathItCannotSearch) {
    Conf(kOn);
    ASSERT_EQ(::mkdir("/tmp/locked", 0), 0);
    ASSERT_EQ(::mkdir("/tmp/bin", 0755), 0);
    sandbox::WriteFile("/tmp/bin/script-without-x", "#!/bin/sh\nexit 3\n", 0644);
    ASSERT_EQ(::mkdir("/tmp/bin/a-directory", 0755), 0);
    const struct {
        std::string path;
        std::string command;
        int status;
        std::string err;
    } rows[] = {
        {"/tmp/locked:/usr/bin:/bin", "velk-no-such-program", 127, "No such file or directory"},
        {"/usr/bin:/bin:/tmp/locked", "velk-no-such-program", 127, "No such file or directory"},
        {"/tmp/locked:/tmp/bin:/usr/bin:/bin", "script-without-x", 126, "Permission denied"},
        {"/tmp/locked:/usr/bin:/bin", "true", 0, ""},
        {"/tmp/bin:/usr/bin:/bin", "a-directory", 127, "No such file or directory"},
        {"/usr/bin:/bin:/etc/hosts", "velk-no-such-program", 127, "No such file or directory"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.path + " " + row.command);
        Result r = runner::Run({"/usr/bin/env", "PATH=" + row.path, "setpriv",
                                "--securebits=+noroot,+noroot_locked", "--inh-caps=-all",
                                "--bounding-set=-all", "/bin/sh", "-c", "exec \"$0\" \"$@\"",
                                VELKPROXY_CLI_PATH, "exec", row.command});
        EXPECT_EQ(r.status, row.status) << r;
        if (row.err.empty())
            EXPECT_EQ(r.err, "") << r;
        else
            EXPECT_EQ(r.err, "velkproxy: exec: " + row.command + ": " + row.err + "\n") << r;
    }
}

// A configuration whose proxy wants a credential, which --relay must keep
// out of everything it gives.
const std::string kWithCredential =
    kOn + "auth_enabled=yes\nproxy_user=alice\nproxy_pwd=" + kPassword + "\n";

// The six variables of the relay at `address`, as every reader gets them.
std::map<std::string, std::string> RelayVariables(const std::string &address) {
    const std::string url = "http://" + address;
    return {{"http_proxy", url},
            {"HTTP_PROXY", url},
            {"https_proxy", url},
            {"HTTPS_PROXY", url},
            {"no_proxy", "localhost,127.0.0.1"},
            {"NO_PROXY", "localhost,127.0.0.1"}};
}

TEST_F(Command, RelayVariablesPointAtTheRelayInEveryForm) {
    const bool systemd = ::access(kEnvironmentGenerator, X_OK) == 0;
    // A shell reads env's text, systemd its other format, a program run by
    // exec its environment.
    const struct {
        const char *form;
        std::function<std::map<std::string, std::string>(const std::vector<std::string> &)> read;
    } forms[] = {
        {"shell",
         [](const std::vector<std::string> &relay) {
             std::vector<std::string> args = {"env"};
             args.insert(args.end(), relay.begin(), relay.end());
             Result r = Cli(args);
             EXPECT_EQ(r.status, 0) << r;
             EXPECT_EQ(r.out.find(kPassword), std::string::npos) << r;
             return ShellReadBack(r.out);
         }},
        {"systemd",
         [](const std::vector<std::string> &relay) {
             std::vector<std::string> args = {"env", "--format=systemd"};
             args.insert(args.end(), relay.begin(), relay.end());
             Result r = Cli(args);
             EXPECT_EQ(r.status, 0) << r;
             EXPECT_EQ(r.out.find(kPassword), std::string::npos) << r;
             // The generator adds variables of its own; ours are a line each.
             std::map<std::string, std::string> read = SystemdReadBack(r.out), ours;
             for (const char *name : kVariables)
                 if (read.count(name)) ours[name] = read[name];
             return ours;
         }},
        {"exec", [](const std::vector<std::string> &relay) { return ExecReadBack(relay); }},
    };
    const struct {
        std::vector<std::string> relay;
        std::string address;
    } rows[] = {
        {{"--relay"}, "127.0.0.1:3129"},
        {{"--relay=[::1]:3130"}, "[::1]:3130"},
        {{"--relay=127.0.0.53:8000"}, "127.0.0.53:8000"},
    };
    // The same whatever the configuration says, and with none at all.
    for (const std::optional<std::string> &conf :
         {std::optional<std::string>(kWithCredential), std::optional<std::string>()}) {
        Conf(conf);
        for (const auto &form : forms) {
            if (std::string(form.form) == "systemd" && !systemd) continue;
            for (const auto &row : rows) {
                SCOPED_TRACE(std::string(form.form) + Joined(row.relay) + conf.value_or("(none)"));
                EXPECT_EQ(form.read(row.relay), RelayVariables(row.address));
            }
        }
    }
    // env alone also takes the address as the next argument.
    Result r = Cli({"env", "--relay", "[::1]:3131"});
    EXPECT_EQ(ShellReadBack(r.out), RelayVariables("[::1]:3131")) << r;
}

TEST_F(Command, RelayGivesNoCredentialToAChildOrAUserOutsideTheConfiguration) {
    Conf(kWithCredential);
    // The caller's own variables carried the credential, the second time
    // behind a stale one of the same name, as an execve(2) may pass them;
    // the child's environment and arguments must not.
    std::vector<std::string> stale = kStale;
    stale.push_back(std::string("http_proxy=http://alice:") + kPassword + "@proxy.example:3128");
    Result r = runner::Run({VELKPROXY_CLI_PATH, "exec", "--relay", "/bin/sh", "-c",
                            "tr '\\0' '\\n' </proc/$$/environ; tr '\\0' ' ' </proc/$$/cmdline"},
                           "", stale);
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_NE(r.out.find("\nhttp_proxy=http://127.0.0.1:3129\n"), std::string::npos) << r;
    EXPECT_NE(r.out.find("/bin/sh -c "), std::string::npos) << r;
    EXPECT_EQ(r.out.find(kPassword), std::string::npos) << r;
    EXPECT_EQ(r.err.find(kPassword), std::string::npos) << r;

    if (!sandbox::CanSwitchUsers()) GTEST_SKIP() << "the sandbox cannot switch users";
    // A user who may not read the configuration still gets the relay's
    // variables, and nothing else.
    ASSERT_EQ(::chmod(kConf, 0600), 0);
    Result outside = CliAsOther({"env", "--relay"});
    EXPECT_EQ(outside.status, 0) << outside;
    EXPECT_EQ(ShellReadBack(outside.out), RelayVariables("127.0.0.1:3129")) << outside;
    Result own = CliAsOther({"env"});
    EXPECT_EQ(own.status, 1) << own;
    EXPECT_NE(own.err.find("cannot read /etc/proxy.conf"), std::string::npos) << own;
}

TEST_F(Command, RelayRefusesAnAddressItCannotListenOn) {
    const std::string refused = "--relay takes a loopback address and a port";
    const Case rows[] = {
        {kOn, {"--relay=10.0.0.1:3129"}, "", "", 2, refused},
        {kOn, {"--relay=localhost:3129"}, "", "", 2, refused},
        {kOn, {"--relay=127.0.0.1"}, "", "", 2, refused},
        {kOn, {"--relay=127.0.0.1:0"}, "", "", 2, refused},
        {kOn, {"--relay=127.0.0.1:65536"}, "", "", 2, refused},
        {kOn, {"--relay=127.0.0.1:31x9"}, "", "", 2, refused},
        {kOn, {"--relay=[::2]:3129"}, "", "", 2, refused},
        {kOn, {"--relay=::1:3129"}, "", "", 2, refused},
        {kOn, {"--relay=[127.0.0.1]:3129"}, "", "", 2, refused},
        {kOn, {"--relay", "--with-credential"}, "", "", 2, "--relay gives no credential"},
        {kOn,
         {"--relay=127.255.255.254:65535"},
         "",
         EnvText("http://127.255.255.254:65535", "http://127.255.255.254:65535",
                 "localhost,127.0.0.1"),
         0,
         ""},
    };
    ExpectCases("env", rows);
    // exec refuses before it runs anything, and takes no address from the
    // command that follows --relay.
    const Case exec_rows[] = {
        {kOn, {"--relay=10.0.0.1:3129", "--", "/bin/echo", "ran"}, "", "", 2, refused},
        {kOn,
         {"--relay", "--with-credential", "/bin/echo", "ran"},
         "",
         "",
         2,
         "--relay gives no credential"},
        {kOn,
         {"--relay", "/bin/sh", "-c", "echo $https_proxy"},
         "",
         "http://127.0.0.1:3129\n",
         0,
         ""},
    };
    ExpectCases("exec", exec_rows);
}

}  // namespace
}  // namespace cli_test
