// SPDX-License-Identifier: MIT
#include <climits>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sentinel.h"
#include "velkproxy.h"

namespace {

constexpr int kUntouchedType = -7;
// Bytes beyond `size` that must stay as they were.
constexpr int kSlack = 32;

struct Outcome {
    int rc;
    int type;
    std::string host;
};

// Calls ParseUrl on a writable copy of `url`, into a buffer of sentinels that
// is longer than `size`, and checks that the text stayed byte for byte the
// same and that nothing was written past the host's NUL (or at all on -1).
Outcome Parse(const std::string &url, int size) {
    std::string text = url;
    sentinel::Buffer buf(static_cast<std::size_t>(size > 0 ? size : 0) + kSlack);
    Outcome out{0, kUntouchedType, {}};
    out.rc = ParseUrl(text.c_str(), &out.type, buf.data(), size);
    EXPECT_EQ(text, url) << "the caller's text changed";
    if (out.rc != 0) {
        EXPECT_TRUE(buf.Untouched());
        return out;
    }
    std::optional<std::string> host = buf.TextWithin(size);
    EXPECT_TRUE(host.has_value()) << "no NUL inside size";
    if (!host) return out;
    out.host = *host;
    EXPECT_TRUE(buf.Holds(out.host));
    return out;
}

struct UrlRow {
    const char *url;
    int type;
    const char *host;
};

// One row: with the size the URL resolution passes (the URL's length plus
// one), with exactly the host's length plus one, and one byte less.
void Check(const UrlRow &row) {
    const std::string url = row.url;
    SCOPED_TRACE(testing::PrintToString(url));
    Outcome full = Parse(url, static_cast<int>(url.size()) + 1);
    EXPECT_EQ(full.rc, 0);
    EXPECT_EQ(full.type, row.type);
    EXPECT_EQ(full.host, row.host);

    const int length = static_cast<int>(std::strlen(row.host));
    Outcome exact = Parse(url, length + 1);
    EXPECT_EQ(exact.rc, 0);
    EXPECT_EQ(exact.host, row.host);

    Outcome short_by_one = Parse(url, length);
    EXPECT_EQ(short_by_one.rc, -1);
    EXPECT_EQ(short_by_one.type, row.type) << "the type is stored before the size test";
}

}  // namespace

TEST(ParseUrl, TakesTheTypeAndTheHostOutOfTheUrl) {
    const UrlRow rows[] = {
        {"http://example.com/", PROXY_TYPE_HTTP, "example.com"},
        {"https://secure.example/", PROXY_TYPE_HTTPS, "secure.example"},
        {"ftp://files.example/pub/x.tar", PROXY_TYPE_HTTP, "files.example"},
        {"http://10.1.2.3:8080/path", PROXY_TYPE_HTTP, "10.1.2.3"},
        {"https://host.example:8443", PROXY_TYPE_HTTPS, "host.example"},
        {"http://a", PROXY_TYPE_HTTP, "a"},
        {"http://host.example", PROXY_TYPE_HTTP, "host.example"},
        // The prefix's case does not matter; the host keeps its own.
        {"HTTP://Example.COM/", PROXY_TYPE_HTTP, "Example.COM"},
        {"HtTpS://Host.Example:443/x", PROXY_TYPE_HTTPS, "Host.Example"},
        {"HTTPS://WWW.EXAMPLE", PROXY_TYPE_HTTPS, "WWW.EXAMPLE"},
        {"fTp://Files.Example/", PROXY_TYPE_HTTP, "Files.Example"},
        // No prefix: host, port and path.
        {"example.com", PROXY_TYPE_HTTP, "example.com"},
        {"10.1.2.3:8080", PROXY_TYPE_HTTP, "10.1.2.3"},
        {"proxy.example/path", PROXY_TYPE_HTTP, "proxy.example"},
        {"www.example.com:80/x:y", PROXY_TYPE_HTTP, "www.example.com"},
        // Another scheme matches no prefix and yields its own name.
        {"gopher://host.example/", PROXY_TYPE_HTTP, "gopher"},
        {"ftps://files.example/", PROXY_TYPE_HTTP, "ftps"},
        {"httpss://host.example/", PROXY_TYPE_HTTP, "httpss"},
        {"https:/host.example/", PROXY_TYPE_HTTP, "https"},
        {"http:host.example", PROXY_TYPE_HTTP, "http"},
        {"http://https://host.example/", PROXY_TYPE_HTTP, "https"},
        // Only a prefix, or nothing at all: the empty host.
        {"http://", PROXY_TYPE_HTTP, ""},
        {"HTTPS://", PROXY_TYPE_HTTPS, ""},
        {"ftp://", PROXY_TYPE_HTTP, ""},
        {"", PROXY_TYPE_HTTP, ""},
        {" \t\r\n", PROXY_TYPE_HTTP, ""},
    };
    for (const auto &row : rows) Check(row);
}

TEST(ParseUrl, SkipsOnlyTheFourLeadingBlanks) {
    const UrlRow rows[] = {
        {" https://host.example/", PROXY_TYPE_HTTPS, "host.example"},
        {"\t\r\n https://host.example/", PROXY_TYPE_HTTPS, "host.example"},
        {"\n\nhttp://host.example:80", PROXY_TYPE_HTTP, "host.example"},
        {"\r\rhost.example:80", PROXY_TYPE_HTTP, "host.example"},
        // A vertical tab or form feed is no blank: no prefix matches.
        {"\vhttps://host.example/", PROXY_TYPE_HTTP, "\vhttps"},
        {"\fhttp://host.example/", PROXY_TYPE_HTTP, "\fhttp"},
        {" \vhost.example", PROXY_TYPE_HTTP, "\vhost.example"},
        // Blanks inside or after the host stay in it.
        {"http:// host.example/", PROXY_TYPE_HTTP, " host.example"},
        {"http://host.example \r\n", PROXY_TYPE_HTTP, "host.example \r\n"},
        {"http://host.example\t:80", PROXY_TYPE_HTTP, "host.example\t"},
        {"https://b\xc3\xbc"
         "cher.example/",
         PROXY_TYPE_HTTPS,
         "b\xc3\xbc"
         "cher.example"},
    };
    for (const auto &row : rows) Check(row);
}

// User information, queries, fragments and bracketed IPv6 literals are taken
// apart as URL parsers do, so that the host is the one a client connects to.
TEST(ParseUrl, TakesTheAuthorityApartAsClientsDo) {
    const UrlRow rows[] = {
        // User information up to the last '@' is dropped.
        {"http://user:pw@10.1.2.3/", PROXY_TYPE_HTTP, "10.1.2.3"},
        {"http://10.0.0.5:80@elsewhere.example/", PROXY_TYPE_HTTP, "elsewhere.example"},
        {"https://user@host.example:8443/", PROXY_TYPE_HTTPS, "host.example"},
        {"http://a@b@c.example/", PROXY_TYPE_HTTP, "c.example"},
        {"http://user:p@ss@host.example:81", PROXY_TYPE_HTTP, "host.example"},
        {"http://a:b:c@d:e/", PROXY_TYPE_HTTP, "d"},
        {"http://@host.example/", PROXY_TYPE_HTTP, "host.example"},
        {"user:pw@10.1.2.3/", PROXY_TYPE_HTTP, "10.1.2.3"},
        {"mailto:someone@example.com", PROXY_TYPE_HTTP, "example.com"},
        {"gopher://user@host.example/", PROXY_TYPE_HTTP, "gopher"},
        // The authority ends at the first '/', '?' or '#'.
        {"http://10.1.2.3?q", PROXY_TYPE_HTTP, "10.1.2.3"},
        {"http://10.1.2.3#frag", PROXY_TYPE_HTTP, "10.1.2.3"},
        {"http://host.example:80?x", PROXY_TYPE_HTTP, "host.example"},
        {"http://10.1.2.3?next=http://public.example/", PROXY_TYPE_HTTP, "10.1.2.3"},
        {"http://10.0.0.1/x@evil.example", PROXY_TYPE_HTTP, "10.0.0.1"},
        {"http://10.0.0.1?x@evil.example", PROXY_TYPE_HTTP, "10.0.0.1"},
        {"http://10.0.0.1#x@evil.example", PROXY_TYPE_HTTP, "10.0.0.1"},
        {"http://evil.example?@10.0.0.1/", PROXY_TYPE_HTTP, "evil.example"},
        {"http://evil.example#@10.0.0.1/", PROXY_TYPE_HTTP, "evil.example"},
        {"http://evil.example/@10.0.0.1/", PROXY_TYPE_HTTP, "evil.example"},
        // A bracketed IPv6 literal yields the address between the brackets.
        {"http://[::1]/", PROXY_TYPE_HTTP, "::1"},
        {"http://[::1]:8080/", PROXY_TYPE_HTTP, "::1"},
        {"https://[fd00::1]:443/x", PROXY_TYPE_HTTPS, "fd00::1"},
        {"http://[2001:db8::1]", PROXY_TYPE_HTTP, "2001:db8::1"},
        {"http://user:pw@[fe80::1]:80/", PROXY_TYPE_HTTP, "fe80::1"},
        {"http://[::ffff:10.0.0.1]?q", PROXY_TYPE_HTTP, "::ffff:10.0.0.1"},
        {"[fc00::5]:3128", PROXY_TYPE_HTTP, "fc00::5"},
        // An opening bracket without its closing one inside the authority,
        // or nothing between them: no address, the empty host.
        {"http://[::1", PROXY_TYPE_HTTP, ""},
        {"http://[::1/]", PROXY_TYPE_HTTP, ""},
        {"http://[fe80::1?]", PROXY_TYPE_HTTP, ""},
        {"http://[]:80/", PROXY_TYPE_HTTP, ""},
        // Nothing left for the host.
        {"http://user@", PROXY_TYPE_HTTP, ""},
        {"http://user@:80/", PROXY_TYPE_HTTP, ""},
        {"http://@", PROXY_TYPE_HTTP, ""},
        {"http://?q", PROXY_TYPE_HTTP, ""},
        {"http://#f", PROXY_TYPE_HTTP, ""},
        // A delimiter right after the prefix ends the host there too.
        {"http://:80/", PROXY_TYPE_HTTP, ""},
        {"https:///path/more", PROXY_TYPE_HTTPS, ""},
        {"http:///@10.0.0.1/", PROXY_TYPE_HTTP, ""},
        {":80", PROXY_TYPE_HTTP, ""},
        {"/path", PROXY_TYPE_HTTP, ""},
    };
    for (const auto &row : rows) Check(row);
}

TEST(ParseUrl, WritesOnlyAHostThatFitsWithItsNul) {
    const std::string url = "https://host.example/";  // host of 12 characters
    const struct {
        int size;
        int rc;
    } rows[] = {
        {100, 0}, {13, 0}, {12, -1}, {1, -1}, {0, -1}, {-1, -1}, {INT_MIN, -1},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.size);
        Outcome out = Parse(url, row.size);
        EXPECT_EQ(out.rc, row.rc);
        EXPECT_EQ(out.type, PROXY_TYPE_HTTPS);
        if (row.rc == 0) {
            EXPECT_EQ(out.host, "host.example");
        }
    }
    // The empty host needs the one byte of its NUL.
    for (const char *empty : {"", "https://"}) {
        SCOPED_TRACE(empty);
        EXPECT_EQ(Parse(empty, 1).rc, 0);
        EXPECT_EQ(Parse(empty, 0).rc, -1);
        EXPECT_EQ(Parse(empty, -5).rc, -1);
    }
}

TEST(ParseUrl, RefusesANullUrlOrBufferWithoutWriting) {
    int type = kUntouchedType;
    sentinel::Buffer buf(16);
    EXPECT_EQ(ParseUrl(nullptr, &type, buf.data(), buf.size()), -1);
    EXPECT_EQ(ParseUrl("https://host.example/", &type, nullptr, 64), -1);
    EXPECT_EQ(type, kUntouchedType);
    EXPECT_TRUE(buf.Untouched());
}
