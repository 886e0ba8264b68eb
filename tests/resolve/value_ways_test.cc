// SPDX-License-Identifier: MIT
// The table of value rules (tests/support/value_rules.tsv) through the
// library's own ways in and out: the keyed save stores only what the rules
// take, and the route never carries a value that they refuse, however it
// came into the file.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixture.h"
#include "sentinel.h"
#include "value_rules_table.h"
#include "velkproxy.h"

#ifndef VELKPROXY_VALUE_TABLE
#error "the build passes the table of value rules"
#endif

namespace {

using value_rules::Rule;

class ValueWaysTest : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        ResolveFromHosts("203.0.113.7 public.test\n");
    }
};

TEST_F(ValueWaysTest, KeysApplySavesWhatTheRulesTakeAndNothingElse) {
    const std::string before = "proxy_enabled=no\nhttp_host=before.example\n";
    for (const Rule &rule : value_rules::Read(VELKPROXY_VALUE_TABLE)) {
        SCOPED_TRACE(rule.Line());
        WriteConf(before);
        sandbox::RemoveAll(kCache);
        const char *keys[] = {rule.key.c_str()};
        const char *values[] = {rule.value.c_str()};
        const int rc = VELKProxyKeysApply(keys, values, 1);
        const std::string file = sandbox::ReadFile(kConf).value_or("");
        if (rule.Refused()) {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(VELKProxyLastStatus(), PROXY_ERR_PARAM);
            EXPECT_EQ(file, before);
        } else {
            EXPECT_EQ(rc, 0);
            EXPECT_NE(("\n" + file).find("\n" + rule.Line() + "\n"), std::string::npos) << file;
        }
    }
}

// The HTTP and the HTTPS proxy and the credential in use, then the row's
// line, which wins as the last of its key: the route of each type that
// carries the value is refused, the other still given.
TEST_F(ValueWaysTest, RouteCarriesNoValueThatTheRulesRefuse) {
    const std::string base =
        "proxy_enabled=yes\nadv_enabled=yes\nauth_enabled=yes\nbypass_enabled=yes\n"
        "http_host=proxy.example\nhttp_port=3128\nhttps_host=secure.example\nhttps_port=8443\n"
        "proxy_user=u\nproxy_pwd=p\n";
    int refused = 0;
    for (const Rule &rule : value_rules::Read(VELKPROXY_VALUE_TABLE)) {
        const bool http = rule.key.starts_with("http_"), https = rule.key.starts_with("https_");
        const bool credential = rule.key == "proxy_user" || rule.key == "proxy_pwd";
        if ((!http && !https && !credential) || rule.value.find('\n') != std::string::npos)
            continue;
        SCOPED_TRACE(rule.Line());
        WriteConf(base + rule.Line() + "\n");
        sandbox::RemoveAll(kCache);
        for (const char *url : {"http://public.test/", "https://public.test/"}) {
            SCOPED_TRACE(url);
            const bool carried = credential || (https == std::string(url).starts_with("https"));
            sentinel::Buffer buf(256);
            const int rc = VELKProxyGetProxyUrl(url, buf.data(), buf.size());
            if (carried && rule.Refused()) {
                ++refused;
                EXPECT_EQ(rc, -1);
                EXPECT_EQ(VELKProxyLastStatus(), PROXY_ERR_PARAM);
                EXPECT_TRUE(buf.Untouched());
            } else {
                EXPECT_EQ(rc, 1);
                EXPECT_EQ(VELKProxyLastStatus(), PROXY_ERR_NONE);
            }
        }
    }
    EXPECT_GT(refused, 20);
    // Authentication off: the user is in no route.
    WriteConf(base + "auth_enabled=no\nproxy_user=al:ice\n");
    sandbox::RemoveAll(kCache);
    sentinel::Buffer buf(64);
    EXPECT_EQ(VELKProxyGetProxyUrl("http://public.test/", buf.data(), buf.size()), 1);
    EXPECT_TRUE(buf.Holds("http://proxy.example:3128"));
}

}  // namespace
