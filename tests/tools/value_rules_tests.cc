// SPDX-License-Identifier: MIT
// The value rules as one table (tests/support/value_rules.tsv) run against
// every way in of the command: set, check, and the bridges that print a
// route from a hand-edited configuration (url, apt-proxy, pac, env, exec).
// What one refuses, all refuse, in set's words.
#include <string>
#include <vector>

#include "command_fixture.h"
#include "value_rules_table.h"
#include "velkproxy_key_table.h"

#ifndef VELKPROXY_VALUE_TABLE
#error "the build passes the table of value rules"
#endif

namespace cli_test {
namespace {

using Rule = value_rules::Rule;

std::vector<Rule> Rules() {
    return value_rules::Read(VELKPROXY_VALUE_TABLE);
}

const velkproxy_key *Row(const std::string &key) {
    for (const velkproxy_key &row : velkproxy_keys)
        if (key == row.name) return &row;
    return nullptr;
}

bool IsSwitch(const Rule &rule) {
    const velkproxy_key *row = Row(rule.key);
    return row != nullptr && row->kind == VELKPROXY_KEY_SWITCH;
}

// A route is made of the proxies' hosts and ports and the credential.
bool InRoute(const Rule &rule) {
    const velkproxy_key *row = Row(rule.key);
    return row != nullptr && row->kind != VELKPROXY_KEY_SWITCH &&
           row->kind != VELKPROXY_KEY_QUERY && rule.value.find('\n') == std::string::npos;
}

TEST_F(Command, SetTakesAndRefusesByTheTableOfValueRules) {
    const std::string before = "proxy_enabled=no\nhttp_host=before.example\n";
    for (const Rule &rule : Rules()) {
        SCOPED_TRACE(rule.Line());
        ASSERT_NE(Row(rule.key), nullptr);
        Conf(before);
        Result r = Cli({"set", rule.Line()});
        const std::string file = sandbox::ReadFile(kConf).value_or("");
        if (rule.Refused()) {
            EXPECT_EQ(r.status, 2) << r;
            EXPECT_EQ(r.err,
                      "velkproxy: set: " + rule.words + "\nvelkproxy: set: nothing changed\n");
            EXPECT_EQ(file, before);
        } else {
            EXPECT_EQ(r.status, 0) << r;
            EXPECT_NE(("\n" + file).find("\n" + rule.Line() + "\n"), std::string::npos) << file;
        }
    }
}

TEST_F(Command, CheckReportsWhatSetRefusesInItsWords) {
    for (const Rule &rule : Rules()) {
        if (rule.value.find('\n') != std::string::npos) continue;  // no line of a file
        SCOPED_TRACE(rule.Line());
        Conf(rule.Line() + "\n");
        Result r = Cli({"check"});
        if (rule.Refused()) {
            // A switch that is not yes or no reads as no, which check adds.
            const std::string tail = IsSwitch(rule) ? "; the library reads it as no" : "";
            EXPECT_EQ(r.out, "/etc/proxy.conf:1: " + rule.words + tail + "\n") << r;
            EXPECT_EQ(r.status, 1) << r;
        } else {
            EXPECT_EQ(r.out, "") << r;
            EXPECT_EQ(r.status, 0) << r;
        }
    }
}

TEST_F(Command, BridgesPrintNoRouteThatCarriesAValueSetRefuses) {
    // Both proxies and the credential in use, then the row's line, which
    // wins as the last of its key.
    const std::string base =
        "proxy_enabled=yes\nadv_enabled=yes\nauth_enabled=yes\nhttp_host=proxy.example\n"
        "http_port=3128\nhttps_host=secure.example\nhttps_port=8443\nproxy_user=u\n"
        "proxy_pwd=p\n";
    const std::string url = "http://public.test/";
    const std::string refused =
        "the proxy's host, port or user in /etc/proxy.conf is a value that set refuses (velkproxy "
        "check names it)";
    std::size_t rows = 0;
    for (const Rule &rule : Rules()) {
        if (!InRoute(rule)) continue;
        ++rows;
        SCOPED_TRACE(rule.Line());
        Conf(base + rule.Line() + "\n");
        Result u = Cli({"url", "--with-credential", url});
        Result apt = Cli({"apt-proxy", url});
        Result pac = Cli({"pac"});
        Result env = Cli({"env", "--with-credential"});
        Result exec = Cli({"exec", "--", "/bin/echo", "ran"});
        if (!rule.Refused()) {
            for (const Result *r : {&u, &apt, &pac, &env, &exec}) EXPECT_EQ(r->status, 0) << *r;
            EXPECT_NE(apt.out, "http://127.0.0.1:9\n") << apt;
            EXPECT_EQ(exec.out, "ran\n");
            continue;
        }
        // The HTTPS proxy's values are in no route of an http URL.
        if (rule.key.starts_with("https_")) {
            EXPECT_EQ(u.out, "http://u:p@proxy.example:3128\n") << u;
            EXPECT_EQ(apt.out, "http://u:p@proxy.example:3128\n") << apt;
        } else {
            EXPECT_EQ(u.out, "\n");
            EXPECT_EQ(u.status, 1);
            EXPECT_EQ(u.err, "velkproxy: " + url + ": " + refused + "\n");
            EXPECT_EQ(apt.out, "http://127.0.0.1:9\n");
            EXPECT_EQ(apt.status, 0);
            EXPECT_EQ(apt.err, "velkproxy: apt-proxy: " + url + ": " + refused +
                                   "; answered http://127.0.0.1:9 so that apt fetches nothing\n");
        }
        EXPECT_EQ(pac.out, "");
        EXPECT_EQ(pac.status, 1);
        EXPECT_EQ(pac.err, "velkproxy: pac: " + refused + "\n");
        EXPECT_EQ(env.out, "");
        EXPECT_EQ(env.status, 1);
        EXPECT_EQ(env.err, "velkproxy: env: " + refused + "\n");
        EXPECT_EQ(exec.out, "");
        EXPECT_EQ(exec.status, 1);
        EXPECT_EQ(exec.err, "velkproxy: exec: " + refused + "\n");
    }
    EXPECT_GT(rows, 20u);
}

// The HTTPS proxy's values count only while it has a record of its own,
// and no value counts with the proxy off: nothing of them is printed.
TEST_F(Command, BridgesCheckOnlyTheValuesOfTheRoutesTheyPrint) {
    const char *unused[] = {
        "proxy_enabled=yes\nhttp_host=proxy.example\nhttps_host=a;b\nhttps_port=x\n",
        "proxy_enabled=no\nhttp_host=a;b\n",
        "proxy_enabled=yes\nhttp_host=proxy.example\nproxy_user=al:ice\n",
        "proxy_enabled=yes\nadv_enabled=yes\nhttp_host=\nhttp_port=x\nhttps_host=s.example\n",
        // A line that a later one of its key overrides is in no route.
        "proxy_enabled=yes\nhttp_host=a;b\nhttp_host=proxy.example\n",
    };
    for (const char *conf : unused) {
        SCOPED_TRACE(conf);
        Conf(conf);
        for (std::vector<std::string> args :
             {std::vector<std::string>{"url", "http://public.test/"},
              {"pac"},
              {"env"},
              {"apt-proxy", "http://public.test/"}}) {
            Result r = Cli(args);
            EXPECT_EQ(r.status, 0) << r;
            EXPECT_NE(r.out, "http://127.0.0.1:9\n") << r;
        }
    }
    // The values are read as a load reads them: a switch in any case, the
    // last line of a key.
    Conf("proxy_enabled=YES\nhttp_host=proxy.example\nhttp_host=a;b\n");
    Result r = Cli({"url", "http://public.test/"});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.err,
              "velkproxy: http://public.test/: the proxy's host, port or user in /etc/proxy.conf "
              "is a value that set refuses (velkproxy check names it)\n")
        << r;
}

}  // namespace
}  // namespace cli_test
