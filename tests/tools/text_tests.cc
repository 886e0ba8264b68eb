// SPDX-License-Identifier: MIT
// The command's text forms: shell words, proxy URLs and CIDR entries.
#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "cli/text_forms.h"
#include "run.h"

namespace {

// The shell itself is the judge: each text is quoted, parsed by /bin/sh and printed back, and must
// return byte for byte.
TEST(ShellQuote, ReadsBackEveryByteThroughTheShell) {
    std::string all;
    // Starts at 1 because a command argument cannot hold a NUL byte.
    for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
    for (const std::string &text : {all, std::string(), std::string("'"), std::string("''a'\\")}) {
        // The size names the case, since the bytes may not be printable: 255, 0, 1 and 5.
        SCOPED_TRACE(text.size());
        runner::Result r =
            runner::Run({"/bin/sh", "-c", "printf '%s' " + velkcli::ShellQuote(text)});
        EXPECT_EQ(r.out, text);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
    }
}

// Decodes the result by hand, so that a lost byte and a reserved character left bare both fail.
TEST(PercentEncode, KeepsOnlyUnreservedCharacters) {
    std::string all;
    for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
    std::string encoded = velkcli::PercentEncode(all);
    std::string decoded;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        char c = encoded[i];
        if (c == '%') {
            decoded += static_cast<char>(std::stoi(encoded.substr(i + 1, 2), nullptr, 16));
            // With the loop's own step this passes all three characters of an escape such as %20.
            i += 2;
        } else {
            // The cast is needed because isalnum is undefined for a negative char.
            EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' ||
                        c == '_' || c == '~')
                << c;
            decoded += c;
        }
    }
    EXPECT_EQ(decoded, all);
    // Fixes the hex digits as capitals, which the decoding above would accept in either case.
    EXPECT_EQ(velkcli::PercentEncode("a b:c@d%"), "a%20b%3Ac%40d%25");
}

// In "2001:db8::1:8080" the last colon gives host 2001:db8::1 and port 8080. A host already in
// brackets gets no second pair.
TEST(ProxyUrl, BracketsAnIpv6HostAndSplitsAtTheLastColon) {
    const struct {
        const char *host_port;
        // Expected to be encoded already: "a%40b:c" goes into the URL unchanged. When empty, no
        // "@" is written.
        const char *userinfo;
        const char *url;
    } rows[] = {
        {"proxy.example:3128", "", "http://proxy.example:3128"},
        {"192.0.2.1:80", "", "http://192.0.2.1:80"},
        {"2001:db8::1:8080", "", "http://[2001:db8::1]:8080"},
        {"::1:3128", "", "http://[::1]:3128"},
        {"[2001:db8::2]:443", "", "http://[2001:db8::2]:443"},
        {"proxy.example:3128", "u:p", "http://u:p@proxy.example:3128"},
        {"fd00::1:80", "a%40b:c", "http://a%40b:c@[fd00::1]:80"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.host_port);
        EXPECT_EQ(velkcli::ProxyUrl(row.host_port, row.userinfo), row.url);
    }
}

TEST(SubnetCidr, GivesThePrefixLengthOfContiguousMasksOnly) {
    const struct {
        const char *addr;
        const char *mask;
        std::optional<std::string> cidr;
    } rows[] = {
        {"198.51.100.7", "255.255.255.0", "198.51.100.0/24"},
        {"198.51.100.7", "255.255.255.255", "198.51.100.7/32"},
        {"198.51.100.7", "255.255.254.0", "198.51.100.0/23"},
        {"203.0.113.9", "255.255.255.128", "203.0.113.0/25"},
        {"10.1.2.3", "128.0.0.0", "0.0.0.0/1"},
        {"10.1.2.3", "0.0.0.0", "0.0.0.0/0"},
        {"198.51.100.7", "255.0.255.0", std::nullopt},
        {"198.51.100.7", "0.0.0.255", std::nullopt},
        {"198.51.100.7", "255.255.255.253", std::nullopt},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.addr) + " " + row.mask);
        in_addr addr{}, mask{};
        // Stops at a row that does not parse, so that a typing error is not taken for a wrong
        // result.
        ASSERT_EQ(inet_pton(AF_INET, row.addr, &addr), 1);
        ASSERT_EQ(inet_pton(AF_INET, row.mask, &mask), 1);
        EXPECT_EQ(velkcli::SubnetCidr(addr, mask), row.cidr);
    }
}

}  // namespace
