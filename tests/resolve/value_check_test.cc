// SPDX-License-Identifier: MIT
// VELKProxyCheckValue's answers as a call of the library: the whole text or
// nothing, its status, and what it never echoes.  The rules themselves are
// the table that every way in runs (tests/support/value_rules.tsv).
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "velkproxy.h"
#include "velkproxy_key_table.h"

namespace {

struct Answer {
    int rc;
    int status;
    std::string text;
};

Answer Check(const char *key, const char *value, int size = 256) {
    std::string buf(static_cast<std::size_t>(size > 0 ? size : 1), '#');
    int rc = VELKProxyCheckValue(key, value, buf.data(), size);
    int status = VELKProxyLastStatus();
    return {rc, status, rc >= 0 ? std::string(buf.c_str()) : buf};
}

TEST(ValueCheck, AnswersTheWholeTextOrLeavesTheBufferAlone) {
    Answer taken = Check("http_host", "proxy.example");
    EXPECT_EQ(taken.rc, 0);
    EXPECT_EQ(taken.status, PROXY_ERR_NONE);
    EXPECT_EQ(taken.text, "");

    const std::string words = "proxy_user: 'al:ice' holds a colon";
    Answer refused = Check("proxy_user", "al:ice", static_cast<int>(words.size() + 1));
    EXPECT_EQ(refused.rc, 1);
    EXPECT_EQ(refused.status, PROXY_ERR_NONE);
    EXPECT_EQ(refused.text, words);

    Answer small = Check("proxy_user", "al:ice", static_cast<int>(words.size()));
    EXPECT_EQ(small.rc, -1);
    EXPECT_EQ(small.status, PROXY_ERR_BUFFER_SIZE);
    EXPECT_EQ(VELKProxyLastNeed(), static_cast<int>(words.size() + 1));
    EXPECT_EQ(small.text, std::string(words.size(), '#'));
}

TEST(ValueCheck, RefusesBadArgumentsAndUnknownKeys) {
    char buf[64];
    for (const char *key : {"Proxy_user", "proxy_user ", "", "nokey"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(VELKProxyCheckValue(key, "x", buf, sizeof buf), -1);
        EXPECT_EQ(VELKProxyLastStatus(), PROXY_ERR_PARAM);
    }
    EXPECT_EQ(VELKProxyCheckValue(nullptr, "x", buf, sizeof buf), -1);
    EXPECT_EQ(VELKProxyCheckValue("http_host", nullptr, buf, sizeof buf), -1);
    EXPECT_EQ(VELKProxyCheckValue("http_host", "x", nullptr, 8), -1);
    EXPECT_EQ(VELKProxyCheckValue("http_host", "x", buf, 0), -1);
    EXPECT_EQ(VELKProxyLastStatus(), PROXY_ERR_PARAM);
    // Every key of the configuration has its rules, those of the queries too.
    for (const velkproxy_key &row : velkproxy_keys) {
        SCOPED_TRACE(row.name);
        EXPECT_GE(VELKProxyCheckValue(row.name, row.missing, buf, sizeof buf), 0);
        EXPECT_EQ(VELKProxyCheckValue(row.name, "a\nb", buf, sizeof buf), 1);
        EXPECT_EQ(std::string(buf), std::string("the value of ") + row.name + " holds a line feed");
    }
}

TEST(ValueCheck, EchoesNoPasswordAndNoControlCharacter) {
    EXPECT_EQ(Check("proxy_pwd", "hunter2\nproxy_enabled=yes").text,
              "the value of proxy_pwd holds a line feed");
    EXPECT_EQ(Check("proxy_pwd", "p:w@d;x").rc, 0);
    EXPECT_EQ(Check("http_host", "a\x01\x7f\tb\r").text,
              "http_host: 'a\\x01\\x7f\\tb\\r' holds a blank or a control character");
    EXPECT_EQ(Check("no_proxy", "a.example,\tb:1").text,
              "no_proxy: entry 'b:1' holds a port, which no entry can have");
}

}  // namespace
