// SPDX-License-Identifier: MIT
// The bash completion, sourced into a real bash and asked as readline asks.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "command_fixture.h"

namespace cli_test {
namespace {

// COMPREPLY for the words of a command line, the last one being completed.
std::set<std::string> Complete(const std::vector<std::string> &words) {
    std::string script =
        "source \"$1\" || exit 9; shift; COMP_WORDS=(\"$@\"); "
        "COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _velkproxy \"$COMP_WORDS\"; "
        "printf '%s\\n' \"${COMPREPLY[@]}\"";
    std::vector<std::string> argv = {"/bin/bash", "--norc", "-c",
                                     script,      "bash",   VELKPROXY_COMPLETION};
    argv.insert(argv.end(), words.begin(), words.end());
    Result r = runner::Run(argv);
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.err, "");
    std::set<std::string> out;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) out.insert(line);
    return out;
}

TEST_F(Command, CompletionOffersVerbsOptionsKeysAndValues) {
    const struct {
        std::vector<std::string> words;
        std::set<std::string> expected;
    } rows[] = {
        {{"s"}, {"show", "set"}},
        {{"--v"}, {"--version"}},
        {{"show", "--"}, {"--json", "--show-password", "--help"}},
        {{"url", "--"}, {"--json", "--with-credential", "--help"}},
        {{"interfaces", "--mode", ""}, {"no-master", "no-slave", "all"}},
        {{"interfaces", "--mode", "no-"}, {"no-master", "no-slave"}},
        {{"get", "https"}, {"https_host", "https_port"}},
        {{"set", "proxy_"}, {"proxy_enabled=", "proxy_user=", "proxy_pwd="}},
        // KEY=VALUE reaches the completion as KEY, "=" and VALUE.
        {{"set", "bypass_enabled", "=", ""}, {"yes", "no"}},
        {{"set", "bypass_enabled", "=", "n"}, {"no"}},
        {{"set", "http_host", "=", ""}, {}},
        {{"set", "proxy_pwd", "=", ""}, {"-"}},
        {{"exec", "--w"}, {"--with-credential"}},
        {{"exec", "--", "/tmp/velk-prog"}, {"/tmp/velk-program"}},
        {{"exec", "--", "sh", "/tmp/velk-"}, {"/tmp/velk-program"}},
        {{"env", "x"}, {}},
        {{"env", "--format", ""}, {"shell", "systemd"}},
        // --format=VALUE as =-breaking readline gives it, and whole.
        {{"env", "--format", "=", ""}, {"shell", "systemd"}},
        {{"env", "--format", "="}, {"shell", "systemd"}},
        {{"env", "--format", "=", "sy"}, {"systemd"}},
        {{"env", "--format=sh"}, {"--format=shell"}},
        {{"watch", "--env-format", "=", ""}, {"shell", "systemd"}},
        {{"env", "--with-credential", "=", ""}, {}},
        {{"watch", "--env-format", "s"}, {"shell", "systemd"}},
        {{"watch", "--pac", "/tmp/velk-"}, {"/tmp/velk-program"}},
        {{"watch", "--credential-"}, {"--credential-env"}},
    };
    sandbox::WriteFile("/tmp/velk-program", "#!/bin/sh\n", 0755);
    for (const auto &row : rows) {
        SCOPED_TRACE(Joined(row.words));
        std::vector<std::string> words = {VELKPROXY_CLI_PATH};
        words.insert(words.end(), row.words.begin(), row.words.end());
        EXPECT_EQ(Complete(words), row.expected);
    }
    // The verbs are the help's, every one of them.
    std::set<std::string> verbs;
    std::istringstream help(Cli({"--help"}).out);
    for (std::string line; std::getline(help, line);)
        if (line.rfind("  velkproxy ", 0) == 0)
            verbs.insert(line.substr(12, line.find(' ', 12) - 12));
    verbs.insert({"--help", "--version"});
    EXPECT_EQ(Complete({VELKPROXY_CLI_PATH, ""}), verbs);
    // And the keys are show's.
    std::set<std::string> keys;
    std::istringstream show(Cli({"show"}).out);
    for (std::string line; std::getline(show, line);) keys.insert(line.substr(0, line.find('=')));
    EXPECT_EQ(Complete({VELKPROXY_CLI_PATH, "get", ""}), keys);
}

}  // namespace
}  // namespace cli_test
