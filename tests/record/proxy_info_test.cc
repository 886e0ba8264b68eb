// SPDX-License-Identifier: MIT
#include <climits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixture.h"
#include "records.h"
#include "velkproxy.h"

namespace {

// Loads the server record of one proxy type through VELKProxyInfoInit and compares its host and
// port with what the configuration text should give. The tests share the fixture's configuration
// file, cache and log, so a row that must not see earlier state has to reset them first. Table
// rows cover the file contents; the other tests pass unknown types, make the read itself fail, or
// free a null record.
class ProxyInfoInit : public SandboxTest {};

TEST_F(ProxyInfoInit, PicksTheHostAndPortOfTheType) {
    const std::string both =
        "http_host=web.proxy\nhttp_port=3128\nhttps_host=secure.proxy\nhttps_port=8443\n";
    const struct {
        const char *name;
        std::optional<std::string> conf;  // nullopt: no /etc/proxy.conf
        int type;
        const char *host;
        // A missing key gives the default and a present one its own text, even an empty one:
        // "http_port=" gives "", no such line gives "80".
        const char *port;
    } rows[] = {
        {"missing file, http", std::nullopt, PROXY_TYPE_HTTP, "", "80"},
        {"missing file, https", std::nullopt, PROXY_TYPE_HTTPS, "", "443"},
        {"empty file, http", "", PROXY_TYPE_HTTP, "", "80"},
        {"empty file, https", "", PROXY_TYPE_HTTPS, "", "443"},
        {"both types, http", both, PROXY_TYPE_HTTP, "web.proxy", "3128"},
        {"both types, https", both, PROXY_TYPE_HTTPS, "secure.proxy", "8443"},
        {"only https keys, http", "https_host=s\nhttps_port=8443\n", PROXY_TYPE_HTTP, "", "80"},
        {"only http keys, https", "http_host=h\nhttp_port=3128\n", PROXY_TYPE_HTTPS, "", "443"},
        {"present empty port, http", "http_host=h\nhttp_port=\n", PROXY_TYPE_HTTP, "h", ""},
        {"present empty port, https", "https_port=\n", PROXY_TYPE_HTTPS, "", ""},
        {"present empty host", "http_host=\nhttp_port=81\n", PROXY_TYPE_HTTP, "", "81"},
        {"host twice", "http_host=first\nhttp_port=1\nhttp_host=second\n", PROXY_TYPE_HTTP,
         "second", "1"},
        {"port twice, last empty", "https_port=1\nhttps_port=\n", PROXY_TYPE_HTTPS, "", ""},
        {"keys with a capital letter", "HTTP_HOST=h\nHttp_port=1\n", PROXY_TYPE_HTTP, "", "80"},
        {"key with a blank", "http_host =h\n https_host=s\n", PROXY_TYPE_HTTPS, "", "443"},
        {"values kept byte for byte", "http_host= h=x \nhttp_port=80\r\n", PROXY_TYPE_HTTP, " h=x ",
         "80\r"},
        {"port that is no number", "https_host=::1\nhttps_port=not-a-port", PROXY_TYPE_HTTPS, "::1",
         "not-a-port"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Has to come before WriteConf, which it would undo. As gtest has already run SetUp once
        // for this test, it must bear being repeated.
        SetUp();  // each row starts without configuration and cache
        if (row.conf) WriteConf(*row.conf);
        Info rec(VELKProxyInfoInit(row.type));
        ASSERT_NE(rec, nullptr);
        EXPECT_EQ(ValuesOf(*rec), (ServerValues{row.host, row.port}));
        // Freed before the log is taken, so a message from the free would count too.
        rec.reset();
        EXPECT_TRUE(LogMessages().empty());
    }
}

// No cache appears: the configuration was not read at all.
TEST_F(ProxyInfoInit, RefusesOtherTypesWithoutReadingTheConfiguration) {
    WriteConf("http_host=h\nhttps_host=s\n");
    for (int type : {kServerTypeCount, -1, 7, INT_MAX, INT_MIN}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(VELKProxyInfoInit(type), nullptr);
        EXPECT_FALSE(sandbox::Exists(kCache));
    }
    // A valid load must leave the cache behind; otherwise its absence above would prove nothing.
    Info rec(VELKProxyInfoInit(PROXY_TYPE_HTTP));
    ASSERT_NE(rec, nullptr);
    EXPECT_TRUE(sandbox::Exists(kCache));
}

TEST_F(ProxyInfoInit, AFailedReadLogsAndGivesTheDefaults) {
    // A fatal failure inside the helper ends only the helper; this wrapper ends the test as well.
    ASSERT_NO_FATAL_FAILURE(MakeConfUnreadable());
    const struct {
        int type;
        const char *port;
    } rows[] = {{PROXY_TYPE_HTTP, "80"}, {PROXY_TYPE_HTTPS, "443"}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.type);
        Info rec(VELKProxyInfoInit(row.type));
        ASSERT_NE(rec, nullptr);
        EXPECT_EQ(ValuesOf(*rec), (ServerValues{"", row.port}));
        rec.reset();
        // Exactly one message is expected in both passes with no SetUp between them, which relies
        // on LogMessages giving only what came since its previous call.
        EXPECT_EQ(LogMessages(),
                  std::vector<std::string>{
                      "proxy_internal_lib_conf.cc:109 Read data from the device failed"});
    }
}

TEST(VELKProxyInfoFree, AcceptsNull) {
    EXPECT_EQ(VELKProxyInfoFree(nullptr), 0);
}

}  // namespace
