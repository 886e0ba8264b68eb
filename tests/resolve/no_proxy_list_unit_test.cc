// SPDX-License-Identifier: MIT
// The no_proxy list that each thread keeps taken apart: threads with lists
// of their own, and lists alive at once on one thread, never get answers of
// another list.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "resolve/no_proxy_list.h"

namespace {

using velk::resolve::NoProxyList;

// A long list of `n`'s own, the same length for every n from 10 to 99 and
// both kinds: a name and a network that only this list holds.
std::string ListOf(int n, char kind) {
    std::string list;
    for (int i = 0; i < 60; ++i) list += "dept-" + std::to_string(10 + i) + ".corp.example,";
    const std::string tag = std::to_string(n);
    return list + "t" + tag + kind + ".example," + (kind == 'a' ? "10." : "11.") + tag + ".0.0/16";
}

// Whether `list` sends a name resolving to `address` direct.
bool AnswerListed(const std::string &list, const char *address) {
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    inet_pton(AF_INET, address, &sin.sin_addr);
    addrinfo ai{};
    ai.ai_family = AF_INET;
    ai.ai_addr = reinterpret_cast<sockaddr *>(&sin);
    ai.ai_addrlen = sizeof sin;
    const NoProxyList listed(list, "name.example");
    return listed.TestsAddresses() && listed.MatchesAnyAddress(&ai);
}

// Every thread alternates two lists of its own, so that its kept list is
// replaced and found again; each answer must be that of the list given.
TEST(NoProxyList, ThreadsWithListsOfTheirOwnGetTheirOwnAnswers) {
    constexpr int kThreads = 8, kRounds = 400;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &wrong] {
            const int n = 10 + t, other = n == 10 ? 11 : 10;
            const std::string a = ListOf(n, 'a'), b = ListOf(n, 'b');
            const std::string tag = std::to_string(n), not_ours = std::to_string(other);
            for (int round = 0; round < kRounds; ++round) {
                // Twice the same list now and then: the kept one answers.
                const bool is_a = round % 3 != 0;
                const std::string &list = is_a ? a : b;
                const std::string name_a = "www.t" + tag + "a.example",
                                  name_b = "www.t" + tag + "b.example",
                                  others = "www.t" + not_ours + "a.example";
                const std::string in_a = "10." + tag + ".3.4", in_b = "11." + tag + ".3.4";
                const bool answers[] = {
                    NoProxyList(list, name_a).MatchesHost() == is_a,
                    NoProxyList(list, name_b).MatchesHost() == !is_a,
                    !NoProxyList(list, others).MatchesHost(),
                    NoProxyList(list, in_a).MatchesHost() == is_a,
                    NoProxyList(list, in_b).MatchesHost() == !is_a,
                    AnswerListed(list, in_a.c_str()) == is_a,
                    AnswerListed(list, ("10." + not_ours + ".3.4").c_str()) == false,
                };
                for (bool right : answers) wrong += right ? 0 : 1;
            }
        });
    }
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

// A list made while another is alive on the same thread replaces the kept
// one; the list alive before keeps answering for its own text (and the
// sanitizers' run sees it read no freed block).
TEST(NoProxyList, ListsAliveAtOnceOnOneThreadAnswerForTheirOwnText) {
    const std::string a = ListOf(20, 'a'), b = ListOf(20, 'b');
    // The thread keeps `a`, which the outer list then finds.
    EXPECT_TRUE(NoProxyList(a, "www.t20a.example").MatchesHost());
    const NoProxyList outer(a, "www.t20a.example");
    for (int i = 0; i < 3; ++i) {
        const NoProxyList inner(i % 2 ? a : b, "www.t20a.example");
        EXPECT_EQ(inner.MatchesHost(), i % 2 == 1) << i;
        EXPECT_TRUE(outer.MatchesHost()) << i;
    }
    EXPECT_TRUE(outer.MatchesHost());
    EXPECT_FALSE(NoProxyList(b, "www.t20a.example").MatchesHost());
    EXPECT_TRUE(NoProxyList(a, "www.t20a.example").MatchesHost());
}

}  // namespace
