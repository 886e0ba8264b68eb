// SPDX-License-Identifier: MIT
// The relay's texts without a Squid: the addresses it takes, the helper's
// reading of Squid's lines and its replies, the configuration's order and
// its parents, the group rule.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "relay/decision.h"
#include "relay/group_rule.h"
#include "relay/squid_conf.h"

namespace {

using velkrelay::Answer;

TEST(RelayListen, LoopbackAddressesAloneAreTaken) {
    struct Row {
        const char *text;
        const char *listen;  // Text() of the result; null: refused
        const char *why;     // a part of the reason
    };
    const Row rows[] = {
        {"127.0.0.1:3129", "127.0.0.1:3129", ""},
        {"127.8.9.10:80", "127.8.9.10:80", ""},
        {"[::1]:3129", "[::1]:3129", ""},
        {"0.0.0.0:3129", nullptr, "not a loopback address"},
        {"192.168.1.20:3129", nullptr, "not a loopback address"},
        {"[::]:3129", nullptr, "not a loopback address"},
        {"[2001:db8::1]:3129", nullptr, "not a loopback address"},
        {"[::ffff:127.0.0.1]:3129", nullptr, "not a loopback address"},
        {"::1:3129", nullptr, "in brackets"},
        {"localhost:3129", nullptr, "not an IPv4 or IPv6 address"},
        {"[127.0.0.1]:3129", nullptr, "not an IPv4 or IPv6 address"},
        {"127.0.0.1", nullptr, "not ADDR:PORT"},
        {"127.0.0.1:0", nullptr, "not a port number"},
        {"127.0.0.1:65536", nullptr, "not a port number"},
        {"127.0.0.1:31x", nullptr, "not a port number"},
        {"3129", nullptr, "not ADDR:PORT"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        std::string why;
        auto listen = velkrelay::ParseListen(row.text, why);
        if (row.listen == nullptr) {
            EXPECT_FALSE(listen.has_value());
            EXPECT_NE(why.find(row.why), std::string::npos) << why;
        } else {
            ASSERT_TRUE(listen.has_value()) << why;
            EXPECT_EQ(listen->Text(), row.listen);
        }
    }
}

// What the fake library was asked last, and what it answers.
std::string g_asked;
Answer g_answer;
Answer Fake(const std::string &url) {
    g_asked = url;
    return g_answer;
}

TEST(RelayHelper, SquidsFieldsBecomeTheUrlThatTheLibraryIsAsked) {
    struct Row {
        const char *line;
        const char *url;  // empty: the library is not asked
    };
    const Row rows[] = {
        {"GET http example.test 8080", "http://example.test:8080/"},
        {"GET http %5B2001:db8::1%5D 80 -", "http://[2001:db8::1]:80/"},
        {"GET http 2001:db8::1 80", "http://[2001:db8::1]:80/"},
        {"CONNECT - example.test 443 -", "https://example.test:443/"},
        {"CONNECT - %5Bfd00::1%5D 8443 - more", "https://[fd00::1]:8443/"},
        {"GET HTTPS example.test 443", "https://example.test:443/"},
        {"GET ftp files.test 21 -", "ftp://files.test:21/"},
        {"GET http example.test -", "http://example.test/"},
        {"GET http - 80 -", ""},
        {"GET http", ""},
        {"", ""},
    };
    g_answer = {0, "direct://"};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.line);
        g_asked = "(not asked)";
        std::string reply = velkrelay::Reply(row.line, Fake);
        if (row.url[0] == '\0') {
            EXPECT_EQ(g_asked, "(not asked)");
            EXPECT_EQ(reply.rfind("ERR message=", 0), 0u) << reply;
        } else {
            EXPECT_EQ(g_asked, row.url);
            EXPECT_EQ(reply, "OK velk_route=direct");
        }
    }
}

TEST(RelayHelper, RepliesNameTheProxyWithoutItsCredentialAndRefuseWithAReason) {
    struct Row {
        Answer answer;
        const char *reply;
    };
    const Row rows[] = {
        {{0, "direct://"}, "OK velk_route=direct"},
        {{1, "http://127.0.0.1:3128"}, "OK velk_route=127.0.0.1:3128"},
        {{1, "http://ops:p%40ss%3Aword@proxy.test:8080"}, "OK velk_route=proxy.test:8080"},
        {{1, "http://u:p@[2001:db8::5]:3128"}, "OK velk_route=[2001:db8::5]:3128"},
        {{-1, "the configuration cannot be read"},
         "ERR message=the%20proxy%20library%20cannot%20decide%20http:%2F%2Fa.test:80%2F:%20"
         "the%20configuration%20cannot%20be%20read"},
        {{1, "socks://odd"},
         "ERR message=the%20proxy%20library%20answered%20a%20route%20the%20"
         "relay%20cannot%20take"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.answer.route);
        g_answer = row.answer;
        std::string reply = velkrelay::Reply("GET http a.test 80 -", Fake);
        EXPECT_EQ(reply, row.reply);
        EXPECT_EQ(reply.find(' ', reply.find(' ') + 1), std::string::npos)
            << "a blank would end the value";
    }
}

TEST(RelayHelper, UnescapedUndoesWholeEscapesOnly) {
    EXPECT_EQ(velkrelay::Unescaped("%5B::1%5D"), "[::1]");
    EXPECT_EQ(velkrelay::Unescaped("a%20b%2"), "a b%2");
    EXPECT_EQ(velkrelay::Unescaped("%zz%"), "%zz%");
}

velkrelay::Setup SetupWith(std::vector<std::string> routes) {
    velkrelay::Setup setup;
    setup.listens = velkrelay::DefaultListens();
    setup.state_dir = "/run/velkproxy/relay";
    setup.helper = "/usr/libexec/velkproxy/velkproxy-relay-helper";
    setup.squid_user = "proxy";
    setup.parents = velkrelay::ParentsOf(routes);
    return setup;
}

// The lines of `text` that start with `word`.
std::vector<std::string> Lines(const std::string &text, const std::string &word) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        std::string line = text.substr(at, end - at);
        if (line.rfind(word, 0) == 0) out.push_back(line);
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return out;
}

TEST(RelaySquidConf, TheCacheManagerIsRefusedFirstAndNothingIsCached) {
    std::string text = SquidConfText(SetupWith({"http://ops:pw@proxy.test:3128"}));
    std::vector<std::string> access = Lines(text, "http_access ");
    ASSERT_GE(access.size(), 3u);
    EXPECT_EQ(access[0], "http_access deny manager");
    EXPECT_EQ(access[1], "http_access deny velk_manager_path");
    EXPECT_EQ(access.back().rfind("http_access deny", 0), 0u) << access.back();
    std::vector<std::string> helper = Lines(text, "external_acl_type ");
    ASSERT_EQ(helper.size(), 1u);
    for (const char *option : {" ttl=0 ", " negative_ttl=0 ", " cache=0 "})
        EXPECT_NE(helper[0].find(option), std::string::npos) << helper[0];
    EXPECT_EQ(Lines(text, "http_port "),
              (std::vector<std::string>{"http_port 127.0.0.1:3129", "http_port [::1]:3129"}));
    // Direct only on the helper's word; everything else through a parent.
    EXPECT_EQ(Lines(text, "always_direct "),
              std::vector<std::string>{"always_direct allow velk_direct"});
    EXPECT_EQ(Lines(text, "never_direct "), std::vector<std::string>{"never_direct allow all"});
    EXPECT_EQ(Lines(text, "cache "), std::vector<std::string>{"cache deny all"});
}

TEST(RelaySquidConf, EachProxyIsOneParentWithItsCredential) {
    struct Row {
        std::vector<std::string> routes;
        std::vector<std::string> peers;
    };
    const Row rows[] = {
        {{"direct://", "direct://"}, {}},
        {{"http://127.0.0.1:3128", "http://127.0.0.1:3128"},
         {"cache_peer 127.0.0.1 parent 3128 0 no-query no-digest no-netdb-exchange "
          "name=velk_parent0"}},
        {{"http://ops:p%40s%25s%3Ax%20y%22@h.test:3128",
          "http://ops:p%40s%25s%3Ax%20y%22@s.test:8443"},
         {"cache_peer h.test parent 3128 0 no-query no-digest no-netdb-exchange "
          "name=velk_parent0 \"login=ops:p@s%%s:x y\\\"\"",
          "cache_peer s.test parent 8443 0 no-query no-digest no-netdb-exchange "
          "name=velk_parent1 \"login=ops:p@s%%s:x y\\\"\""}},
        {{"http://[2001:db8::5]:3128"},
         {"cache_peer 2001:db8::5 parent 3128 0 no-query no-digest no-netdb-exchange "
          "name=velk_parent0"}},
        // A text that could end the line is never written.
        {{"http://bad host:1", "http://u:a%0Ab@h.test:1", "http://h.test"}, {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.routes.front());
        std::string text = SquidConfText(SetupWith(row.routes));
        EXPECT_EQ(Lines(text, "cache_peer "), row.peers);
        for (std::size_t i = 0; i < row.peers.size(); ++i) {
            std::string name = "velk_parent" + std::to_string(i);
            EXPECT_EQ(Lines(text, "cache_peer_access " + name + " "),
                      (std::vector<std::string>{"cache_peer_access " + name + " allow " + name,
                                                "cache_peer_access " + name + " deny all"}));
        }
    }
}

TEST(RelaySquidConf, QuotedValuesAreReadOnTheCredentialsLineAlone) {
    std::string text = SquidConfText(SetupWith({"http://u:p@h.test:3128"}));
    std::size_t on = text.find("configuration_includes_quoted_values on\ncache_peer ");
    ASSERT_NE(on, std::string::npos) << text;
    std::size_t off = text.find("configuration_includes_quoted_values off\n", on);
    ASSERT_NE(off, std::string::npos);
    EXPECT_EQ(text.find('\n', text.find('\n', on) + 1), off - 1);
}

TEST(RelayGroupRule, OtherUsersAreResetOnEachListeningAddress) {
    std::string script = velkrelay::RuleScript({{"127.0.0.1", 3129}, {"::1", 4000}},
                                               std::vector<uid_t>{0, 1000, 4242}, 4300);
    EXPECT_EQ(script.rfind("table inet velkproxy_relay\ndelete table inet velkproxy_relay\n", 0),
              0u);
    EXPECT_NE(script.find("elements = { 0, 1000, 4242 }"), std::string::npos) << script;
    EXPECT_NE(script.find("oifname \"lo\" ip daddr 127.0.0.1 tcp dport 3129 meta skuid != "
                          "@members meta skgid != 4300 reject with tcp reset"),
              std::string::npos)
        << script;
    EXPECT_NE(script.find("oifname \"lo\" ip6 daddr ::1 tcp dport 4000 meta skuid != "
                          "@members meta skgid != 4300 reject with tcp reset"),
              std::string::npos)
        << script;
    // No such group: the members alone.
    std::string alone = velkrelay::RuleScript({{"127.0.0.1", 3129}}, {0}, std::nullopt);
    EXPECT_NE(alone.find("meta skuid != @members reject with tcp reset"), std::string::npos)
        << alone;
    EXPECT_EQ(alone.find("skgid"), std::string::npos) << alone;
}

}  // namespace
