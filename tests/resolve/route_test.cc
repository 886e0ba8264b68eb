// SPDX-License-Identifier: MIT
// The whole route for a URL in one text that clients take.
#include <string>

#include <gtest/gtest.h>

#include "fixture.h"
#include "sentinel.h"
#include "velkproxy.h"

namespace {

class RouteTest : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        ResolveFromHosts("10.1.2.3 private.test\n203.0.113.7 public.test\n");
    }
};

constexpr char kOn[] = "proxy_enabled=yes\nbypass_enabled=yes\n";

TEST_F(RouteTest, AnswersTheProxyAsAUrlOrDirect) {
    const struct {
        const char *what;
        std::string conf;
        const char *url;
        int answer;
        const char *text;
    } rows[] = {
        {"no configuration", "", "http://public.test/", 0, "direct://"},
        {"proxy off", "proxy_enabled=no\nhttp_host=p.test\n", "http://public.test/", 0,
         "direct://"},
        {"a bypassed host", std::string(kOn) + "http_host=p.test\n", "http://private.test/", 0,
         "direct://"},
        {"no proxy host", std::string(kOn) + "http_port=3128\n", "http://public.test/", 0,
         "direct://"},
        {"a name", std::string(kOn) + "http_host=p.test\nhttp_port=3128\n", "http://public.test/",
         1, "http://p.test:3128"},
        {"the default port", std::string(kOn) + "http_host=p.test\nhttp_port=\n",
         "https://public.test/", 1, "http://p.test:80"},
        {"the HTTPS proxy",
         std::string(kOn) + "adv_enabled=yes\nhttp_host=p.test\nhttps_host=s.test\n",
         "https://public.test/", 1, "http://s.test:443"},
        {"an IPv6 host", std::string(kOn) + "http_host=::1\nhttp_port=3128\n",
         "http://public.test/", 1, "http://[::1]:3128"},
        {"an IPv6 host in brackets", std::string(kOn) + "http_host=[2001:db8::2]\n",
         "http://public.test/", 1, "http://[2001:db8::2]:80"},
        {"an IPv6 host with a zone", std::string(kOn) + "http_host=fe80::1%eth0\nhttp_port=8080\n",
         "http://public.test/", 1, "http://[fe80::1%25eth0]:8080"},
        {"a zone written as in a URL", std::string(kOn) + "http_host=[fe80::1%25eth0]\n",
         "http://public.test/", 1, "http://[fe80::1%25eth0]:80"},
        {"a credential with delimiters",
         std::string(kOn) +
             "auth_enabled=yes\nproxy_user=do main@x\nproxy_pwd=p:%w/d é\nhttp_host=p.test\n"
             "http_port=3128\n",
         "http://public.test/", 1, "http://do%20main%40x:p%3A%25w%2Fd%20%C3%A9@p.test:3128"},
        {"an empty credential",
         std::string(kOn) + "auth_enabled=yes\nhttp_host=p.test\nhttp_port=3128\n",
         "http://public.test/", 1, "http://:@p.test:3128"},
        {"the scheme alone: no decision, the proxy of the type",
         std::string(kOn) + "adv_enabled=yes\nhttp_host=p.test\nhttps_host=s.test\n", "https://", 1,
         "http://s.test:443"},
        {"no host, the proxy off", "proxy_enabled=no\nhttp_host=p.test\n", "http://", 0,
         "direct://"},
        {"authentication off",
         std::string(kOn) + "auth_enabled=no\nproxy_user=u\nproxy_pwd=p\nhttp_host=p.test\n",
         "http://public.test/", 1, "http://p.test:80"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        WriteConf(row.conf);
        sandbox::RemoveAll(kCache);
        sentinel::Buffer buf(128);
        ASSERT_EQ(VELKProxyGetProxyUrl(row.url, buf.data(), buf.size()), row.answer);
        EXPECT_TRUE(buf.Holds(row.text));
        EXPECT_EQ(VELKProxyLastStatus(), PROXY_ERR_NONE);
    }
}

// Whole or nothing, as the other queries write; the status names the size.
TEST_F(RouteTest, WritesOnlyWhatFitsAndNamesTheSizeThatWould) {
    WriteConf(std::string(kOn) +
              "auth_enabled=yes\nproxy_user=a b\nproxy_pwd=c\n"
              "http_host=p.test\nhttp_port=3128\n");
    const std::string want = "http://a%20b:c@p.test:3128";
    const int fits = static_cast<int>(want.size()) + 1;
    for (int size : {fits, fits - 1, 1, 0, -1}) {
        SCOPED_TRACE(size);
        sentinel::Buffer buf(64);
        int answer = VELKProxyGetProxyUrl("http://public.test/", buf.data(), size);
        if (size >= fits) {
            EXPECT_EQ(answer, 1);
            EXPECT_TRUE(buf.Holds(want));
            continue;
        }
        EXPECT_EQ(answer, -1);
        EXPECT_TRUE(buf.Untouched());
        EXPECT_EQ(VELKProxyLastStatus(), size > 0 ? PROXY_ERR_BUFFER_SIZE : PROXY_ERR_PARAM);
        EXPECT_EQ(VELKProxyLastNeed(), size > 0 ? fits : 0);
    }
    WriteConf("");
    sandbox::RemoveAll(kCache);
    sentinel::Buffer small(64);
    EXPECT_EQ(VELKProxyGetProxyUrl("http://public.test/", small.data(), 9), -1);
    EXPECT_TRUE(small.Untouched());
    EXPECT_EQ(VELKProxyLastNeed(), 10);
}

TEST_F(RouteTest, RefusesWhatNoClientCouldUse) {
    const struct {
        const char *what;
        std::string conf;
        const char *url;
        int status;
    } rows[] = {
        {"a URL without a host", std::string(kOn) + "http_host=p.test\n", "http://:80/",
         PROXY_ERR_NO_HOST},
        {"a host with a blank", std::string(kOn) + "http_host=p.test\n", "http://a b/",
         PROXY_ERR_PARAM},
        {"a port with a blank", std::string(kOn) + "http_host=p.test\nhttp_port=31 28\n",
         "http://public.test/", PROXY_ERR_PARAM},
        {"a port out of range", std::string(kOn) + "http_host=p.test\nhttp_port=65536\n",
         "http://public.test/", PROXY_ERR_PARAM},
        {"port zero", std::string(kOn) + "http_host=p.test\nhttp_port=0\n", "http://public.test/",
         PROXY_ERR_PARAM},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        WriteConf(row.conf);
        sandbox::RemoveAll(kCache);
        sentinel::Buffer buf(64);
        EXPECT_EQ(VELKProxyGetProxyUrl(row.url, buf.data(), buf.size()), -1);
        EXPECT_TRUE(buf.Untouched());
        EXPECT_EQ(VELKProxyLastStatus(), row.status);
    }
}

}  // namespace
