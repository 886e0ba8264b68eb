// SPDX-License-Identifier: MIT
#include <arpa/inet.h>

#include <string>

#include <gtest/gtest.h>

#include "velkproxy.h"

namespace {

// Holds IsSameSubnet, IsSameSubnetV6 and IsPrivateIPV4 to tables of inputs and answers. The text
// tables for subnets go through ExpectSubnet, which passes copies and compares them afterwards, so
// a function that wrote to its arguments would be caught; the range tables of IsPrivateIPV4 do the
// same in their own loops. The two text functions differ in strictness: IsSameSubnet wants three
// complete addresses of one family, while IsPrivateIPV4 reads leading numbers and may answer 1 for
// a malformed text.
struct SubnetRow {
    const char *addr1;
    const char *addr2;
    const char *mask;
    int expected;
};

// A std::string cannot be built from null, so the empty text stands in for it when printing and
// comparing.
const char *OrEmpty(const char *text) {
    return text != nullptr ? text : "";
}

// Calls IsSameSubnet on copies of the texts and checks that none was changed.
void ExpectSubnet(const SubnetRow &row) {
    SCOPED_TRACE(testing::Message() << '"' << OrEmpty(row.addr1) << "\" \"" << OrEmpty(row.addr2)
                                    << "\" \"" << OrEmpty(row.mask) << '"');
    std::string a1 = OrEmpty(row.addr1), a2 = OrEmpty(row.addr2), m = OrEmpty(row.mask);
    // The row's own pointer decides, so null arrives as null and "" as an empty text, and the two
    // are tried as separate cases.
    EXPECT_EQ(IsSameSubnet(row.addr1 ? a1.c_str() : nullptr, row.addr2 ? a2.c_str() : nullptr,
                           row.mask ? m.c_str() : nullptr),
              row.expected);
    EXPECT_EQ(a1, OrEmpty(row.addr1));
    EXPECT_EQ(a2, OrEmpty(row.addr2));
    EXPECT_EQ(m, OrEmpty(row.mask));
}

}  // namespace

TEST(IsSameSubnet, ComparesIPv4AddressesUnderTheMask) {
    const SubnetRow rows[] = {
        {"192.168.1.10", "192.168.1.200", "255.255.255.0", 1},
        {"192.168.1.10", "192.168.1.200", "255.255.255.128", 0},
        {"192.168.1.10", "192.168.2.10", "255.255.255.0", 0},
        {"192.168.1.10", "192.168.2.10", "255.255.0.0", 1},
        {"1.2.3.4", "200.100.50.25", "0.0.0.0", 1},
        {"10.1.2.3", "10.1.2.3", "255.255.255.255", 1},
        {"10.1.2.3", "10.1.2.4", "255.255.255.255", 0},
        {"10.1.2.3", "10.1.2.3", "0.0.0.0", 1},
        // Any bit pattern is a mask: only the set bits are compared.
        {"10.7.1.5", "10.9.1.5", "255.0.255.255", 1},
        {"10.7.1.5", "10.7.1.6", "255.0.255.255", 0},
        {"10.7.1.4", "10.7.1.5", "255.255.255.254", 1},
        {"10.7.1.4", "10.7.1.5", "0.0.0.1", 0},
        {"128.0.0.1", "0.0.0.1", "127.255.255.255", 1},
        {"128.0.0.1", "0.0.0.1", "128.0.0.0", 0},
    };
    for (const auto &row : rows) ExpectSubnet(row);
}

TEST(IsSameSubnet, ComparesIPv6AddressesUnderTheMask) {
    // Under ::ff the last groups 0001 and 0101 both leave 01. Under 8000:: only the top bit
    // counts: it is clear in 20 and 30 but set in a0, so the last of these three pairs differs.
    const SubnetRow rows[] = {
        {"2001:db8::1", "2001:db8::ffff", "ffff:ffff:ffff:ffff::", 1},
        {"2001:db8::1", "2001:db9::1", "ffff:ffff:ffff:ffff::", 0},
        {"2001:db8::1", "2001:db8::2", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", 0},
        {"2001:db8::1", "2001:0db8:0:0:0:0:0:1", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", 1},
        {"2001:db8::1", "fe80::1", "::", 1},
        // The last byte, the first byte decides, a mask with holes.
        {"2001:db8::1", "2001:db8::101", "::ff", 1},
        {"2001:db8::1", "3001:db8::1", "8000::", 1},
        {"2001:db8::1", "a001:db8::1", "8000::", 0},
        {"::ffff:192.168.1.1", "::ffff:192.168.1.2", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ff00", 1},
    };
    for (const auto &row : rows) ExpectSubnet(row);
}

TEST(IsSameSubnet, AnswersZeroForMixedFamilies) {
    // The mask's family counts as well. A mask of :: would match any two IPv6 addresses, yet it
    // gives 0 as soon as one of them is IPv4.
    const SubnetRow rows[] = {
        {"192.168.1.1", "::1", "255.255.255.0", 0},
        {"::1", "192.168.1.1", "255.255.255.0", 0},
        {"192.168.1.1", "192.168.1.2", "ffff:ffff:ffff:ffff::", 0},
        {"::1", "::2", "255.255.255.0", 0},
        // The IPv4-mapped text is IPv6, never the dotted quad it carries.
        {"::ffff:192.168.1.1", "192.168.1.1", "255.255.255.255", 0},
        {"192.168.1.1", "::ffff:192.168.1.1", "::", 0},
        {"192.168.1.1", "192.168.1.1", "::ffff:255.255.255.255", 0},
    };
    for (const auto &row : rows) ExpectSubnet(row);
}

TEST(IsSameSubnet, AnswersZeroWhenAnyTextIsNoAddress) {
    // Each bad text is tried in each of the three places; the others are a
    // pair that would otherwise answer 1.
    const char *const bad[] = {
        nullptr,         "",           "localhost",    "192.168.1.0/24", "fe80::/10",
        "192.168.1",     "192.168.1.", "256.1.1.1",    " 192.168.1.1",   "192.168.1.1 ",
        "192.168.1.1\n", "0x7f.0.0.1", "192.168.01.1", "::1::2",         "[::1]",
        "fe80::1%lo",
    };
    // A text has to be an address as a whole: a trailing line feed or a leading zero as in 01
    // spoils it, though IsPrivateIPV4 reads 010 as 10.
    for (const char *text : bad) {
        ExpectSubnet({text, "192.168.1.1", "255.255.255.0", 0});
        ExpectSubnet({"192.168.1.1", text, "255.255.255.0", 0});
        ExpectSubnet({"192.168.1.1", "192.168.1.1", text, 0});
    }
    // The same triple without a bad text answers 1, so each 0 above is due to the text put in.
    ExpectSubnet({"192.168.1.1", "192.168.1.1", "255.255.255.0", 1});
}

TEST(IsSameSubnet, TheLocalIPv6TestMatchesFirstBytesFromFcToFf) {
    // "fc00::0" as network and mask: the first six bits must be 111111.
    const struct {
        const char *addr;
        int expected;
    } rows[] = {
        {"fc00::1", 1},  {"fd00::1", 1},     {"fdff:ffff::1", 1}, {"fe80::1", 1},
        {"fec0::1", 1},  {"ff02::1", 1},     {"ffff::", 1},       {"fbff::1", 0},
        {"::1", 0},      {"2001:db8::1", 0}, {"::", 0},           {"::ffff:10.0.0.1", 0},
        {"10.0.0.1", 0}, {"192.168.1.1", 0}, {"252.0.0.1", 0},    {"255.255.255.255", 0},
    };
    for (const auto &row : rows) ExpectSubnet({row.addr, "fc00::0", "fc00::0", row.expected});
}

TEST(IsSameSubnetV6, ComparesAllSixteenBytesUnderTheMask) {
    unsigned char a[16], b[16];
    // The two addresses differ only in the lowest bit of the last byte, ff against fe. So ::1
    // tells them apart, while ::fe leaves fe in both.
    ASSERT_EQ(inet_pton(AF_INET6, "2001:db8::1:ff", a), 1);
    ASSERT_EQ(inet_pton(AF_INET6, "2001:db8::1:fe", b), 1);
    const struct {
        const char *mask;
        int expected;
    } rows[] = {
        {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", 0},
        {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ff00", 1},
        {"::1", 0},
        {"::fe", 1},
        {"::", 1},
        {"ffff::ffff:0", 1},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.mask);
        unsigned char mask[16];
        ASSERT_EQ(inet_pton(AF_INET6, row.mask, mask), 1);
        EXPECT_EQ(IsSameSubnetV6(a, b, mask), row.expected);
        // Swapping the addresses must not change the answer.
        EXPECT_EQ(IsSameSubnetV6(b, a, mask), row.expected);
    }
    // The first byte counts as much as the last.
    unsigned char c[16], full[16];
    ASSERT_EQ(inet_pton(AF_INET6, "3001:db8::1:ff", c), 1);
    ASSERT_EQ(inet_pton(AF_INET6, "ff00::", full), 1);
    // The first bytes are 20 and 30, and the mask keeps just that byte. The next line shows that
    // the same mask accepts equal addresses.
    EXPECT_EQ(IsSameSubnetV6(a, c, full), 0);
    EXPECT_EQ(IsSameSubnetV6(a, a, full), 1);
}

TEST(IsPrivateIPV4, AnswersForTheFiveRanges) {
    const struct {
        const char *ip;
        int expected;
    } rows[] = {
        {"10.0.0.0", 1},    {"10.255.255.255", 1},  {"11.0.0.1", 0},        {"9.255.255.255", 0},
        {"127.0.0.1", 1},   {"127.255.255.255", 1}, {"128.0.0.1", 0},       {"126.0.0.1", 0},
        {"169.254.1.1", 1}, {"169.254.0.0", 1},     {"169.253.1.1", 0},     {"169.255.1.1", 0},
        {"168.254.1.1", 0}, {"172.16.0.1", 1},      {"172.31.255.255", 1},  {"172.15.0.1", 0},
        {"172.32.0.1", 0},  {"171.16.0.1", 0},      {"192.168.0.1", 1},     {"192.168.255.255", 1},
        {"192.169.0.1", 0}, {"192.167.0.1", 0},     {"193.168.0.1", 0},     {"100.64.0.1", 0},
        {"8.8.8.8", 0},     {"0.0.0.0", 0},         {"255.255.255.255", 0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.ip);
        std::string text = row.ip;
        EXPECT_EQ(IsPrivateIPV4(text.data()), row.expected);
        EXPECT_EQ(text, row.ip);
    }
}

TEST(IsPrivateIPV4, ReadsOnlyTheFirstTwoNumbers) {
    // The long numbers are chosen to land in a range if they wrapped: 18446744073709551626 is 2^64
    // + 10, 4294967306 is 2^32 + 10, and 18446744073709551784 is 2^64 + 168. In 0x0a the decimal
    // reading stops at the x with 0, and in 192..168.1 the second number is empty.
    const struct {
        const char *ip;
        int expected;
    } rows[] = {
        // 10 and 127 are decided before any dot is looked for.
        {"10", 1},
        {"127", 1},
        {"10.", 1},
        {"10.abc", 1},
        {"10x", 1},
        {"127junk", 1},
        {"192", 0},
        {"172", 0},
        {"169.", 0},
        {"172.16", 1},
        {"192.168", 1},
        {"169.254", 1},
        {"192.168.", 1},
        {"172.16.999.abc", 1},
        {"192.168.1.2.3.4", 1},
        {"192.168x.1.1", 1},
        {"192.16.8.1", 0},
        {"192..168.1", 0},
        {"192.168foo", 1},
        {"1.10.0.0", 0},
        {"0.127.0.1", 0},
        // Decimal, whatever the leading zeros; a sign is read as a sign.
        {"010.1.1.1", 1},
        {"0010.1.1.1", 1},
        {"172.016.0.1", 1},
        {"192.0168.0.1", 1},
        {"0x0a.0.0.1", 0},
        {"+10.1.1.1", 1},
        {"-10.0.0.1", 0},
        {"172.+16.0.1", 1},
        {"172.-16.0.1", 0},
        {"192.+168.1.1", 1},
        // Clamped at the bounds of long, never wrapped round to a range.
        {"18446744073709551626.0.0.1", 0},
        {"4294967306.0.0.1", 0},
        {"192.18446744073709551784.0.1", 0},
        // Blanks before the second number are read over by the conversion.
        {"192. 168.1.1", 1},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.ip);
        std::string text = row.ip;
        EXPECT_EQ(IsPrivateIPV4(text.data()), row.expected);
        EXPECT_EQ(text, row.ip);
    }
}

TEST(IsPrivateIPV4, LeadingWhiteSpaceDoesNotChangeTheAnswer) {
    // The single characters are the six that count as white space in the C locale; the longer
    // prefixes show that a run of them is passed over too.
    const char *const prefixes[] = {" ",  "\t",      "\n",      "\r",      "\v",
                                    "\f", " \t\r\n", "\v\f \v", "\n\n\n\n"};
    const struct {
        const char *ip;
        int expected;
    } rows[] = {
        {"10.1.1.1", 1}, {"127", 1}, {"172.20.0.1", 1}, {"192.168.3.4", 1}, {"8.8.8.8", 0}, {"", 0},
    };
    for (const char *prefix : prefixes) {
        for (const auto &row : rows) {
            std::string text = std::string(prefix) + row.ip;
            // Prints the text with escapes, so that a failure shows which blanks led it.
            SCOPED_TRACE(testing::PrintToString(text));
            const std::string before = text;
            EXPECT_EQ(IsPrivateIPV4(text.data()), row.expected);
            EXPECT_EQ(text, before);
        }
    }
}

TEST(IsPrivateIPV4, AnswersZeroForNothingToRead) {
    EXPECT_EQ(IsPrivateIPV4(nullptr), 0);
    // A leading dot is not passed over to reach the 10 or 192 behind it, and a sign without digits
    // is no number.
    for (const char *text :
         {"", " ", " \t\n\r", "\v\f", ".", "..", ".10", ".192.168", "abc", "-", "+"}) {
        SCOPED_TRACE(testing::PrintToString(std::string(text)));
        EXPECT_EQ(IsPrivateIPV4(text), 0);
    }
}
