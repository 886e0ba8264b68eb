// SPDX-License-Identifier: MIT
// A query's one pass over the configuration must give every record exactly
// as that record's own load does.
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "record/proxy_info.h"
#include "record/proxy_setting.h"
#include "record/reading.h"
#include "velkproxy.h"

namespace {

void ExpectAsTheLoads(std::string_view conf) {
    SCOPED_TRACE(std::string(conf));
    const velk::record::QueryValues got = velk::record::PickQueries(conf);
    const velk::record::SettingValues setting = velk::record::PickSetting(conf);
    EXPECT_EQ(got.setting.switches, setting.switches);
    EXPECT_EQ(got.setting.texts, setting.texts);
    // Views of the same bytes, not copies of them.
    for (std::string_view text : got.setting.texts)
        EXPECT_TRUE(text.empty() || (text.data() >= conf.data() && text.data() < conf.end()));
    for (int type : {PROXY_TYPE_HTTP, PROXY_TYPE_HTTPS})
        EXPECT_EQ(got.servers[type], velk::record::PickInfo(type, conf)) << "type " << type;
}

TEST(QueryValues, OnePassGivesWhatEachLoadGives) {
    const std::string_view rows[] = {
        "",
        "proxy_enabled=yes\nhttp_host=a\nhttp_port=1\nhttps_host=b\nhttps_port=2\n",
        // The last occurrence wins, for every record alike.
        "http_host=a\nhttps_host=b\nhttp_host=c\nhttps_host=\nproxy_user=u\nproxy_user=v",
        // Keys that begin other keys, or that other keys begin.
        "http_hostname=x\nhttps_host_old=y\nhttp_port =9\nproxy_enabled_x=yes\nhttp=1\n",
        // An empty port stays empty; a missing one takes the default.
        "http_port=\nhttps_host=b\n",
        std::string_view("http_host=a\0b\nproxy_pwd=p\0q\n", 28),
        "bypass_enabled=NO\nadv_enabled=Yes\r\nauth_enabled=yes\nproxy_enabled=YES",
    };
    for (std::string_view row : rows) ExpectAsTheLoads(row);
}

TEST(QueryValues, OnePassGivesWhatEachLoadGivesOnRandomFiles) {
    const char *const kKeys[] = {"proxy_enabled", "adv_enabled", "bypass_enabled", "auth_enabled",
                                 "proxy_user",    "proxy_pwd",   "http_host",      "http_port",
                                 "https_host",    "https_port",  "http_hostx",     "https",
                                 "proxy_",        "zone_1"};
    const char *const kValues[] = {"", "yes", "no", "YES", "proxy.example", "3128", "a=b"};
    for (unsigned seed = 0; seed < 2000; ++seed) {
        std::mt19937 rng(seed);
        auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
        std::string conf;
        for (int lines = pick(40); lines > 0; --lines) {
            conf += kKeys[pick(std::size(kKeys))];
            if (pick(10) != 0) conf += '=';
            conf += kValues[pick(std::size(kValues))];
            if (pick(20) == 0) conf += '\r';
            conf += '\n';
        }
        if (!conf.empty() && pick(2) == 0) conf.pop_back();
        ExpectAsTheLoads(conf);
        if (::testing::Test::HasFailure()) return;
    }
}

}  // namespace
