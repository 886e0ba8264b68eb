// SPDX-License-Identifier: MIT
#include <climits>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixture.h"
#include "sentinel.h"
#include "velkproxy.h"

namespace {

// What a query should answer given room enough; `text` only for 1.
struct Answer {
    // 1 means the text was written, 0 that the empty string was written, -1 that the call was
    // refused and the buffer left alone.
    int result;
    const char *text;
};
constexpr Answer kEmpty = {0, ""};
// The null text is never read: CheckEverySize looks at it only when the result is 1.
constexpr Answer kRefused = {-1, nullptr};

// Calls `query` with the sizes that matter for `want` on a buffer of
// sentinels, and checks the result and every byte of the buffer.
void CheckEverySize(const std::function<int(char *, int)> &query, Answer want) {
    struct Call {
        int size;
        int result;
    };
    // No NUL fits into these sizes, so they are refused whatever the answer would have been, the
    // empty one included.
    std::vector<Call> calls = {{0, -1}, {-1, -1}, {INT_MIN, -1}};
    if (want.result == 1) {
        // For "web.proxy:3128", 14 characters long, sizes 15 and 16 succeed while 14 and 1 are
        // refused.
        int len = static_cast<int>(std::strlen(want.text));
        // Whole or nothing: one byte short gets nothing at all.
        calls.insert(calls.end(), {{len + 1, 1}, {len + 2, 1}, {len, -1}, {1, -1}});
    } else {
        // The empty answer needs just its NUL, so size 1 is enough. A refusal stays -1 even at 64,
        // which shows that it does not come from a lack of room.
        calls.insert(calls.end(), {{1, want.result}, {2, want.result}, {64, want.result}});
    }
    for (const Call &call : calls) {
        SCOPED_TRACE("size " + std::to_string(call.size));
        // The real buffer is larger than any size claimed in the calls, so a write past the
        // claimed size lands on sentinels and is noticed instead of damaging memory.
        sentinel::Buffer buf(128);
        // A wrong result makes the buffer checks below meaningless, so the remaining sizes are
        // skipped; the caller still goes on with its next row.
        ASSERT_EQ(query(buf.data(), call.size), call.result);
        if (call.result == 1) {
            EXPECT_TRUE(buf.Holds(want.text));
        } else if (call.result == 0) {
            EXPECT_TRUE(buf.Holds(""));
        } else {
            EXPECT_TRUE(buf.Untouched());
        }
    }
}

class ProxyAddressQuery : public SandboxTest {};

// The order is tied to by_type, which is read with the same index: a type added or moved here
// needs the same change in every row.
constexpr int kTypes[] = {-1, PROXY_TYPE_HTTP, PROXY_TYPE_HTTPS, 2, 7};

// With the proxy off the type is not even judged: unknown ones get the empty answer too. With adv
// off every type gets the http server. Only with adv on does the type choose the server, and types
// other than the two named ones are refused.
TEST_F(ProxyAddressQuery, AnswersByTheSwitchesTypeAndServerRecord) {
    const std::string servers =
        "http_host=web.proxy\nhttp_port=3128\nhttps_host=secure.proxy\nhttps_port=8443\n";
    const Answer web = {1, "web.proxy:3128"};
    const Answer secure = {1, "secure.proxy:8443"};
    // A port that is empty or missing becomes 80 for the http server and 443 for the https one,
    // whereas a missing or empty host gives the empty answer even if its port is set. With adv on,
    // an unset https server does not fall back to the http one.
    const struct {
        const char *name;
        std::optional<std::string> conf;  // nullopt: no /etc/proxy.conf
        Answer by_type[5];                // for -1, 0, 1, 2, 7
    } rows[] = {
        {"no configuration", std::nullopt, {kEmpty, kEmpty, kEmpty, kEmpty, kEmpty}},
        {"proxy off",
         "proxy_enabled=no\nadv_enabled=yes\n" + servers,
         {kEmpty, kEmpty, kEmpty, kEmpty, kEmpty}},
        {"proxy switch not yes",
         "proxy_enabled=true\n" + servers,
         {kEmpty, kEmpty, kEmpty, kEmpty, kEmpty}},
        {"proxy on, adv off",
         "proxy_enabled=yes\nadv_enabled=no\n" + servers,
         {web, web, web, web, web}},
        {"proxy on, adv on",
         "proxy_enabled=YES\nadv_enabled=Yes\n" + servers,
         {kRefused, web, secure, kRefused, kRefused}},
        {"adv off, http port present and empty",
         "proxy_enabled=yes\nhttp_host=web.proxy\nhttp_port=\nhttps_host=s\nhttps_port=1\n",
         {{1, "web.proxy:80"},
          {1, "web.proxy:80"},
          {1, "web.proxy:80"},
          {1, "web.proxy:80"},
          {1, "web.proxy:80"}}},
        {"adv on, https port present and empty, http port missing",
         "proxy_enabled=yes\nadv_enabled=yes\nhttp_host=web.proxy\n"
         "https_host=secure.proxy\nhttps_port=\n",
         {kRefused, {1, "web.proxy:80"}, {1, "secure.proxy:443"}, kRefused, kRefused}},
        {"adv on, http port present and empty, https port missing",
         "proxy_enabled=yes\nadv_enabled=yes\nhttp_host=web.proxy\nhttp_port=\n"
         "https_host=secure.proxy\n",
         {kRefused, {1, "web.proxy:80"}, {1, "secure.proxy:443"}, kRefused, kRefused}},
        {"no host, ports configured",
         "proxy_enabled=yes\nadv_enabled=yes\nhttp_port=3128\nhttps_host=\nhttps_port=8443\n",
         {kRefused, kEmpty, kEmpty, kRefused, kRefused}},
        {"adv on, only the http proxy configured",
         "proxy_enabled=yes\nadv_enabled=yes\nhttp_host=web.proxy\nhttp_port=3128\n",
         {kRefused, web, kEmpty, kRefused, kRefused}},
        {"texts written as held",
         "proxy_enabled=yes\nhttp_host=::1\nhttp_port=not-a-port\n",
         {{1, "::1:not-a-port"},
          {1, "::1:not-a-port"},
          {1, "::1:not-a-port"},
          {1, "::1:not-a-port"},
          {1, "::1:not-a-port"}}},
        {"host of 9 and port of 4",
         "proxy_enabled=yes\nhttp_host=proxy.lan\nhttp_port=8080\n",
         {{1, "proxy.lan:8080"},
          {1, "proxy.lan:8080"},
          {1, "proxy.lan:8080"},
          {1, "proxy.lan:8080"},
          {1, "proxy.lan:8080"}}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();  // each row starts without configuration and cache
        // No file at all is a case of its own, distinct from an empty file, so nothing is written
        // for nullopt.
        if (row.conf) WriteConf(*row.conf);
        for (std::size_t t = 0; t < std::size(kTypes); ++t) {
            SCOPED_TRACE("type " + std::to_string(kTypes[t]));
            int type = kTypes[t];
            CheckEverySize(
                [type](char *buf, int size) { return VELKProxyGetAddr(type, buf, size); },
                row.by_type[t]);
        }
    }
}

class ProxyCredentialQuery : public SandboxTest {};

// Once both switches are yes, user and password are joined by a colon even if empty or missing, so
// two empty texts give ":" and not the empty answer. Values are kept as they stand, with leading
// blanks, further colons and a carriage return: " a b" and "p:w=d\r" make 11 characters and need a
// size of 12.
TEST_F(ProxyCredentialQuery, GivesTheCredentialOnlyWithProxyAndAuthenticationOn) {
    const struct {
        const char *name;
        std::optional<std::string> conf;
        Answer want;
    } rows[] = {
        {"no configuration", std::nullopt, kEmpty},
        {"proxy and auth on",
         "proxy_enabled=yes\nauth_enabled=yes\nproxy_user=alice\n"
         "proxy_pwd=s3cret\n",
         {1, "alice:s3cret"}},
        {"switches in any case",
         "proxy_enabled=yEs\nauth_enabled=YES\nproxy_user=u\nproxy_pwd=p\n",
         {1, "u:p"}},
        {"both texts empty", "proxy_enabled=yes\nauth_enabled=yes\nproxy_user=\n", {1, ":"}},
        {"user empty", "proxy_enabled=yes\nauth_enabled=yes\nproxy_pwd=x\n", {1, ":x"}},
        {"texts written as held",
         "proxy_enabled=yes\nauth_enabled=yes\nproxy_user= a b\nproxy_pwd=p:w=d\r\n",
         {1, " a b:p:w=d\r"}},
        {"auth off", "proxy_enabled=yes\nauth_enabled=no\nproxy_user=u\nproxy_pwd=p\n", kEmpty},
        {"auth switch not yes", "proxy_enabled=yes\nauth_enabled=1\nproxy_user=u\n", kEmpty},
        {"proxy off", "proxy_enabled=no\nauth_enabled=yes\nproxy_user=u\nproxy_pwd=p\n", kEmpty},
        {"proxy missing", "auth_enabled=yes\nproxy_user=u\nproxy_pwd=p\n", kEmpty},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Drops the previous row's configuration and cache, so that no row is answered from an
        // earlier one.
        SetUp();
        if (row.conf) WriteConf(*row.conf);
        CheckEverySize([](char *buf, int size) { return VELKProxyGetAuth(buf, size); }, row.want);
    }
}

class ProxyQueries : public SandboxTest {};

// Decided for the library: a null buffer is refused like a bad size.
TEST_F(ProxyQueries, RefuseANullBuffer) {
    // Given a buffer, the first configuration would yield empty answers and the second real ones;
    // a null buffer must give -1 under both.
    for (const char *conf : {"", "proxy_enabled=yes\nauth_enabled=yes\nhttp_host=h\n"}) {
        SCOPED_TRACE(conf);
        SetUp();
        WriteConf(conf);
        // 16 would hold either answer, so -1 there is due to the null buffer alone; 0 is wrong on
        // both counts.
        for (int size : {16, 1, 0}) {
            SCOPED_TRACE(size);
            EXPECT_EQ(VELKProxyGetAddr(PROXY_TYPE_HTTP, nullptr, size), -1);
            EXPECT_EQ(VELKProxyGetAuth(nullptr, size), -1);
        }
    }
}

// The policy is loaded before the size is looked at: even a call with a bad
// size reads the configuration, so the cache gets built.
TEST_F(ProxyQueries, LoadThePolicyBeforeTestingTheSize) {
    const std::function<int(char *, int)> queries[] = {
        [](char *buf, int size) { return VELKProxyGetAddr(PROXY_TYPE_HTTP, buf, size); },
        [](char *buf, int size) { return VELKProxyGetAuth(buf, size); },
    };
    for (const auto &query : queries) {
        // The cache must be gone before each query, or the second would pass on the one the first
        // had built.
        SetUp();
        WriteConf("proxy_enabled=no\n");
        sentinel::Buffer buf(4);
        EXPECT_EQ(query(buf.data(), 0), -1);
        EXPECT_TRUE(buf.Untouched());
        // The cache is the only evidence of the load here, as the result would be -1 without it
        // too.
        EXPECT_TRUE(sandbox::Exists(kCache));
    }
}

// The read's failure is logged by the read, once per load; the queries never
// answer from the defaults that stand in for the unread values: -1, the
// buffer untouched.
TEST_F(ProxyQueries, FailWhenTheReadFails) {
    // A fatal failure inside the helper would only leave the helper; the macro ends the test as
    // well, before the queries run against a configuration that can still be read.
    ASSERT_NO_FATAL_FAILURE(MakeConfUnreadable());
    const std::function<int(char *, int)> queries[] = {
        [](char *buf, int size) { return VELKProxyGetAddr(PROXY_TYPE_HTTP, buf, size); },
        [](char *buf, int size) { return VELKProxyGetAuth(buf, size); },
    };
    // There is no SetUp between these rounds, unlike in the tests above: the unreadable
    // configuration has to stay in place for all four calls.
    for (const auto &query : queries) {
        for (int size : {16, 0}) {
            SCOPED_TRACE(size);
            sentinel::Buffer buf(16);
            EXPECT_EQ(query(buf.data(), size), -1);
            EXPECT_TRUE(buf.Untouched());
            // The status is the same for size 0, so the failed read is reported even when the size
            // alone would have refused the call.
            EXPECT_EQ(VELKProxyLastStatus(), PROXY_ERR_CONF_UNREAD);
            // Exactly one message is expected in every round, so each call has to try the read
            // again, and LogMessages has to return only what was logged since it was last asked.
            // The text contains the position of the logging call in its source, so moving that
            // call means changing it here.
            EXPECT_EQ(LogMessages(),
                      std::vector<std::string>{
                          "proxy_internal_lib_conf.cc:109 Read data from the device failed"});
        }
    }
}

}  // namespace
