#include <sys/stat.h>

#include <climits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixture.h"
#include "velkproxy.h"

namespace {

class ProxyInfoInit : public SandboxTest {};

TEST_F(ProxyInfoInit, PicksTheHostAndPortOfTheType) {
    const std::string both =
        "http_host=web.proxy\nhttp_port=3128\nhttps_host=secure.proxy\nhttps_port=8443\n";
    const struct {
        const char *name;
        std::optional<std::string> conf;  // nullopt: no /etc/proxy.conf
        int type;
        const char *host;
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
        SetUp();  // each row starts without configuration and cache
        if (row.conf) WriteConf(*row.conf);
        VELK_PROXY_INFO *rec = VELKProxyInfoInit(row.type);
        ASSERT_NE(rec, nullptr);
        ASSERT_NE(rec->szHost, nullptr);
        ASSERT_NE(rec->szPort, nullptr);
        EXPECT_STREQ(rec->szHost, row.host);
        EXPECT_STREQ(rec->szPort, row.port);
        EXPECT_EQ(VELKProxyInfoFree(rec), 0);
        EXPECT_TRUE(LogMessages().empty());
    }
}

// No cache appears: the configuration was not read at all.
TEST_F(ProxyInfoInit, RefusesOtherTypesWithoutReadingTheConfiguration) {
    WriteConf("http_host=h\nhttps_host=s\n");
    for (int type : {2, -1, 7, INT_MAX, INT_MIN}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(VELKProxyInfoInit(type), nullptr);
        EXPECT_FALSE(sandbox::Exists(kCache));
    }
    VELK_PROXY_INFO *rec = VELKProxyInfoInit(PROXY_TYPE_HTTP);
    ASSERT_NE(rec, nullptr);
    EXPECT_TRUE(sandbox::Exists(kCache));
    VELKProxyInfoFree(rec);
}

TEST_F(ProxyInfoInit, AFailedReadLogsAndGivesTheDefaults) {
    MakeConfUnreadable();
    const struct {
        int type;
        const char *port;
    } rows[] = {{PROXY_TYPE_HTTP, "80"}, {PROXY_TYPE_HTTPS, "443"}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.type);
        VELK_PROXY_INFO *rec = VELKProxyInfoInit(row.type);
        ASSERT_NE(rec, nullptr);
        EXPECT_STREQ(rec->szHost, "");
        EXPECT_STREQ(rec->szPort, row.port);
        VELKProxyInfoFree(rec);
        EXPECT_EQ(LogMessages(),
                  std::vector<std::string>{
                      "proxy_internal_lib_conf.cc:109 Read data from the device failed"});
    }
}

class ProxyInfoAccessors : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        WriteConf("http_host=web.proxy\nhttp_port=3128\n");
        rec_ = VELKProxyInfoInit(PROXY_TYPE_HTTP);
        ASSERT_NE(rec_, nullptr);
    }
    void TearDown() override { EXPECT_EQ(VELKProxyInfoFree(rec_), 0); }

    struct Snapshot {
        const char *host;
        const char *port;
        std::string host_text, port_text;
        bool operator==(const Snapshot &) const = default;
    };
    Snapshot Take() const { return {rec_->szHost, rec_->szPort, rec_->szHost, rec_->szPort}; }

    VELK_PROXY_INFO *rec_ = nullptr;
};

TEST_F(ProxyInfoAccessors, GetterHandsOutTheRecordsOwnText) {
    EXPECT_EQ(VELKProxyInfoAttrGet(rec_, PROXY_INFO_HOST), rec_->szHost);
    EXPECT_EQ(VELKProxyInfoAttrGet(rec_, PROXY_INFO_PORT), rec_->szPort);
    EXPECT_STREQ(rec_->szHost, "web.proxy");
    EXPECT_STREQ(rec_->szPort, "3128");
    for (int which : {2, -1, INT_MIN}) {
        SCOPED_TRACE(which);
        EXPECT_EQ(VELKProxyInfoAttrGet(rec_, which), nullptr);
    }
    EXPECT_EQ(VELKProxyInfoAttrGet(nullptr, PROXY_INFO_HOST), nullptr);
}

TEST_F(ProxyInfoAccessors, SetterStoresItsOwnCopyOfAnyText) {
    const struct {
        int which;
        const char *text;
    } rows[] = {
        {PROXY_INFO_PORT, "not-a-number"},
        {PROXY_INFO_HOST, "fe80::1"},
        {PROXY_INFO_HOST, ""},
        {PROXY_INFO_PORT, ""},
        {PROXY_INFO_HOST, " spaced\t"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.text);
        std::string caller = row.text;
        ASSERT_EQ(VELKProxyInfoAttrSet(rec_, row.which, caller.c_str()), 0);
        const char *got = VELKProxyInfoAttrGet(rec_, row.which);
        EXPECT_NE(got, caller.c_str());
        caller.assign("changed by the caller");
        EXPECT_STREQ(got, row.text);
    }
}

TEST_F(ProxyInfoAccessors, SetterTakesBackTheGettersPointer) {
    for (int which : {PROXY_INFO_HOST, PROXY_INFO_PORT}) {
        SCOPED_TRACE(which);
        std::string before = VELKProxyInfoAttrGet(rec_, which);
        EXPECT_EQ(VELKProxyInfoAttrSet(rec_, which, VELKProxyInfoAttrGet(rec_, which)), 0);
        EXPECT_EQ(VELKProxyInfoAttrGet(rec_, which), before);
    }
}

TEST_F(ProxyInfoAccessors, RefusesBadArgumentsAndChangesNothing) {
    const Snapshot before = Take();
    const struct {
        const char *name;
        VELK_PROXY_INFO *rec;
        int which;
        const char *text;
    } rows[] = {
        {"selector 2", rec_, 2, "x"},
        {"selector -1", rec_, -1, "x"},
        {"null text, host", rec_, PROXY_INFO_HOST, nullptr},
        {"null text, port", rec_, PROXY_INFO_PORT, nullptr},
        {"null record", nullptr, PROXY_INFO_HOST, "x"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(VELKProxyInfoAttrSet(row.rec, row.which, row.text), -1);
        EXPECT_TRUE(Take() == before);
    }
}

TEST(VELKProxyInfoFree, AcceptsNull) {
    EXPECT_EQ(VELKProxyInfoFree(nullptr), 0);
}

}  // namespace
