// SPDX-License-Identifier: MIT
// The bash completion, sourced into a real bash and asked as readline asks.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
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
        {{"show", "--"}, {"--json", "--show-password", "--file", "--help"}},
        {{"set", "--"}, {"--dry-run", "--json", "--help"}},
        {{"get", "--"}, {"--show-password", "--file", "--password-matches", "--help"}},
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

// The lines of a text that are not empty.
std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(line);
    return out;
}

std::string FileText(const char *path) {
    std::ifstream in(path);
    EXPECT_TRUE(in) << path;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The verb-like word that `text` begins with: lower-case letters and '-'.
std::string WordAt(std::string_view text) {
    std::size_t end = text.find_first_not_of("abcdefghijklmnopqrstuvwxyz-");
    return std::string(text.substr(0, end));
}

// The words that begin the manual's tagged paragraphs (".TP" then ".B" or
// ".BI"), as a reader sees them: "apt\-proxy" is apt-proxy.
std::set<std::string> ManualTags(const std::string &manual) {
    std::set<std::string> tags;
    std::vector<std::string> lines = Lines(manual);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        if (lines[i - 1] != ".TP" || !(line.starts_with(".B ") || line.starts_with(".BI ")))
            continue;
        line.remove_prefix(line.find(' ') + 1);
        if (line.starts_with('"')) line.remove_prefix(1);
        std::string tag;
        for (std::string word = WordAt(line); !word.empty(); word = WordAt(line)) {
            tag += word;
            line.remove_prefix(word.size());
            if (!line.starts_with("\\-")) break;
            tag += '-';
            line.remove_prefix(2);
        }
        tags.insert(tag);
    }
    return tags;
}

// The verbs that the completion's own cases name: "$verb == NAME" and the
// labels "NAME)" of its case.
std::set<std::string> CompletionVerbs(const std::string &completion) {
    std::set<std::string> verbs;
    for (const std::string &line : Lines(completion)) {
        for (std::size_t at = line.find("$verb == "); at != std::string::npos;
             at = line.find("$verb == ", at + 1))
            if (std::string verb = WordAt(std::string_view(line).substr(at + 9)); !verb.empty())
                verbs.insert(verb);
        std::size_t start = line.find_first_not_of(' ');
        if (start == std::string::npos) continue;
        std::string label = WordAt(std::string_view(line).substr(start));
        if (start > 0 && !label.empty() && line.substr(start) == label + ")") verbs.insert(label);
    }
    return verbs;
}

// Every verb of verbs.def, as the command lists them, has its section in the
// manual and is completed with its options; and the completion's own cases
// name no verb that the command does not have.
TEST_F(Command, EveryVerbHasItsManSectionAndCompletion) {
    std::vector<std::string> verbs = Lines(Cli({"--completion-words", "verbs"}).out);
    ASSERT_FALSE(verbs.empty());
    std::set<std::string> tags = ManualTags(FileText(VELKPROXY_MANUAL));
    for (const std::string &verb : verbs) {
        EXPECT_TRUE(tags.count(verb))
            << "verb '" << verb << "' of tools/cli/verbs.def has no section in man/velkproxy.1 "
            << "(a .TP paragraph whose tag begins with it)";
        EXPECT_TRUE(Complete({VELKPROXY_CLI_PATH, verb}).count(verb))
            << "verb '" << verb << "' is not completed by tools/completion/velkproxy.bash";
        std::vector<std::string> options = Lines(Cli({"--completion-words", "options", verb}).out);
        EXPECT_EQ(Complete({VELKPROXY_CLI_PATH, verb, "--"}),
                  std::set<std::string>(options.begin(), options.end()))
            << "the options of verb '" << verb
            << "' are not completed by tools/completion/velkproxy.bash";
    }
    std::set<std::string> known(verbs.begin(), verbs.end());
    for (const std::string &verb : CompletionVerbs(FileText(VELKPROXY_COMPLETION)))
        EXPECT_TRUE(known.count(verb)) << "tools/completion/velkproxy.bash completes verb '" << verb
                                       << "', which tools/cli/verbs.def does not have";
}

}  // namespace
}  // namespace cli_test
