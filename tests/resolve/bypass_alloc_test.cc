// SPDX-License-Identifier: MIT
// The bypass decision and the URL resolution under allocation failure.

#include <string>

#include <gtest/gtest.h>

#include "failing_alloc.h"
#include "fixture.h"
#include "sentinel.h"
#include "velkproxy.h"

namespace {

class BypassAllocTest : public SandboxTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        ResolveFromHosts(
            "203.0.113.7 public.test\n10.1.2.3 private.test\n"
            "::1 loop6.test\n::ffff:10.1.2.4 mapped.test\n");
        WriteConf("proxy_enabled=yes\nhttp_host=hp.example\nhttp_port=8080\n");
        // The C library's resolver crashes when the allocation of its
        // once-per-process name service setup fails; that setup is made
        // here, before any allocation is failed.
        EXPECT_EQ(VELKProxyIsNeedProxy("public.test"), 1);
    }
};

// Each allocation failed in turn: the right answer or -1, never another
// answer, and nothing leaks.  A resolver that runs out of memory fails the
// decision: a bypassed host never goes to the proxy for it.
TEST_P(BypassAllocTest, FailsCleanlyOrAnswersRight) {
    const bool sticky = GetParam();
    const struct {
        const char *host;
        int expected;
    } rows[] = {{"public.test", 1}, {"private.test", 0},    {"203.0.113.9", 1}, {"loop6.test", 0},
                {"mapped.test", 0}, {"::ffff:10.1.2.3", 0}, {"no-such.test", 1}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.host);
        int got = 0, status = 0;
        failing_alloc::ForEachFailure(
            sticky, failing_alloc::NoPreparation,
            [&] {
                got = VELKProxyIsNeedProxy(row.host);
                status = VELKProxyLastStatus();
            },
            [&](long n, long made) {
                const bool reached = made >= n;
                EXPECT_TRUE(got == row.expected || (reached && got == -1)) << n << ": " << got;
                // The resolver may tell its want of memory as a failure of
                // its own.
                if (got == -1) {
                    EXPECT_TRUE(status == PROXY_ERR_NO_STORAGE || status == PROXY_ERR_RESOLVER)
                        << n << ": " << status;
                } else {
                    EXPECT_EQ(status, PROXY_ERR_NONE) << n;
                }
                if (!reached) {
                    EXPECT_EQ(got, row.expected);
                }
            });
    }
}

// The no_proxy list is taken apart once per text and kept: when the memory
// for that runs out, the list's text answers alike.  Each run first keeps
// another list, so that the run's list must be taken apart again.
TEST_P(BypassAllocTest, AListNotTakenApartAnswersAlike) {
    const bool sticky = GetParam();
    const std::string head =
        "proxy_enabled=yes\nhttp_host=hp.example\nhttp_port=8080\n"
        "bypass_enabled=no\nno_proxy=";
    const struct {
        const char *host;
        int expected;
    } rows[] = {{"www.corp.test", 0}, {"public.test", 0},  {"203.0.113.9", 0},
                {"mapped.test", 0},   {"private.test", 1}, {"::1", 1}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.host);
        int got = 0;
        failing_alloc::ForEachFailure(
            sticky,
            [&] {
                WriteConf(head + "other.test\n");
                sandbox::RemoveAll(kCache);
                EXPECT_EQ(VELKProxyIsNeedProxy("www.other.test"), 0);
                WriteConf(head + "corp.test, 203.0.113.0/24, 10.1.2.4, 2001:db8::/32\n");
                sandbox::RemoveAll(kCache);
            },
            [&] { got = VELKProxyIsNeedProxy(row.host); },
            [&](long n, long made) {
                EXPECT_TRUE(got == row.expected || (made >= n && got == -1)) << n << ": " << got;
            });
    }
}

TEST_P(BypassAllocTest, UrlResolutionLeavesTheBufferOnFailure) {
    const bool sticky = GetParam();
    sentinel::Buffer buf(32);
    int got = 0;
    failing_alloc::ForEachFailure(
        sticky, [&] { buf.Refill(); },
        [&] { got = VELKProxyGetAddrByUrl("http://public.test/", buf.data(), buf.size()); },
        [&](long n, long made) {
            if (got == 1) {
                EXPECT_TRUE(buf.Holds("hp.example:8080")) << n;
            } else {
                EXPECT_EQ(got, -1) << n;
                EXPECT_TRUE(buf.Untouched()) << n;
            }
            if (made < n) {
                EXPECT_EQ(got, 1);
            }
        });
}

// A handle opened, asked twice and closed with each allocation failing in
// turn: each answer right or -1 with the buffer untouched, nothing left
// behind; with one allocation failing, the handle asked again after the
// failure answers right.
TEST_P(BypassAllocTest, HandleFailsCleanlyAndRecovers) {
    const bool sticky = GetParam();
    sentinel::Buffer first(64), second(64);
    int opened = 0, got[2] = {};
    failing_alloc::ForEachFailure(
        sticky,
        [&] {
            first.Refill();
            second.Refill();
            sandbox::RemoveAll(kCache);
        },
        [&] {
            got[0] = got[1] = 0;
            VELK_PROXY_RESOLVER *resolver = VELKProxyResolverOpen();
            opened = resolver != nullptr;
            if (resolver == nullptr) return;
            got[0] = VELKProxyResolverGetProxyUrl(resolver, "http://public.test/", first.data(),
                                                  first.size());
            got[1] = VELKProxyResolverGetProxyUrl(resolver, "http://private.test/", second.data(),
                                                  second.size());
            VELKProxyResolverClose(resolver);
        },
        [&](long n, long made) {
            if (!opened) {
                EXPECT_EQ(VELKProxyLastStatus(), PROXY_ERR_NO_STORAGE) << n;
                return;
            }
            const bool right[] = {got[0] == 1 && first.Holds("http://hp.example:8080"),
                                  got[1] == 0 && second.Holds("direct://")};
            EXPECT_TRUE(right[0] || (got[0] == -1 && first.Untouched())) << n << ": " << got[0];
            EXPECT_TRUE(right[1] || (got[1] == -1 && second.Untouched())) << n << ": " << got[1];
            if (!sticky || made < n) {
                EXPECT_TRUE(right[0] || right[1]) << n;
            }
            if (made < n) {
                EXPECT_TRUE(right[0] && right[1]);
            }
        });
}

INSTANTIATE_TEST_SUITE_P(OnceAndFromThenOn, BypassAllocTest, ::testing::Bool());

}  // namespace
