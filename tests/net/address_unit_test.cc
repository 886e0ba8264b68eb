// SPDX-License-Identifier: MIT
#include <arpa/inet.h>
#include <sys/socket.h>

#include <array>
#include <cstring>

#include <gtest/gtest.h>

#include "net/address_ranges.h"
#include "reference_walk.h"
#include "velkproxy.h"

using velk::Result;
using velk::net::ParseIPAddr;

namespace {

// Outputs prefilled so that an untouched one can be told apart.
struct Outputs {
    // Equal to neither AF_INET nor AF_INET6, so a test can tell whether the call stored a family
    // at all.
    int family = -7;
    std::array<unsigned char, 4> v4;
    std::array<unsigned char, 16> v6;
    Outputs() {
        v4.fill(0xA5);
        v6.fill(0xA5);
    }
};

}  // namespace

TEST(ParseIPAddr, TriesIPv4FirstThenIPv6) {
    const struct {
        const char *text;
        int family;
    } rows[] = {
        {"192.168.1.20", AF_INET},
        {"0.0.0.0", AF_INET},
        {"255.255.255.255", AF_INET},
        {"::", AF_INET6},
        {"::1", AF_INET6},
        {"fe80::1", AF_INET6},
        {"::ffff:10.0.0.1", AF_INET6},
        {"::10.0.0.1", AF_INET6},
        {"2001:DB8::A", AF_INET6},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.text);
        Outputs out;
        ASSERT_EQ(ParseIPAddr(row.text, &out.family, out.v4.data(), out.v6.data()), Result::kOk);
        EXPECT_EQ(out.family, row.family);
        // The network form of the family found, in network byte order.
        unsigned char want[16];
        // inet_pton writes 4 bytes for AF_INET and 16 for AF_INET6, so the buffer has room for the
        // larger form and the comparison below covers just the bytes written.
        ASSERT_EQ(inet_pton(row.family, row.text, want), 1);
        if (row.family == AF_INET)
            EXPECT_EQ(std::memcmp(out.v4.data(), want, 4), 0);
        else
            EXPECT_EQ(std::memcmp(out.v6.data(), want, 16), 0);
    }
}

// Prefix lengths, host names, short dotted forms and surrounding blanks are refused, not trimmed
// or completed. Only the family is checked here; the address buffers are left unasserted.
TEST(ParseIPAddr, FailsWithoutStoringAFamily) {
    for (const char *text :
         {"", "localhost", "10.0.0.0/8", "::1/128", "1.2.3", " ::1", "1.2.3.4 "}) {
        SCOPED_TRACE(text);
        Outputs out;
        EXPECT_EQ(ParseIPAddr(text, &out.family, out.v4.data(), out.v6.data()), Result::kFailed);
        EXPECT_EQ(out.family, -7);
    }
}

TEST(ParseIPAddr, RefusesEveryNullArgument) {
    Outputs out;
    EXPECT_EQ(ParseIPAddr(nullptr, &out.family, out.v4.data(), out.v6.data()), Result::kFailed);
    EXPECT_EQ(ParseIPAddr("10.0.0.1", nullptr, out.v4.data(), out.v6.data()), Result::kFailed);
    EXPECT_EQ(ParseIPAddr("10.0.0.1", &out.family, nullptr, out.v6.data()), Result::kFailed);
    EXPECT_EQ(ParseIPAddr("::1", &out.family, out.v4.data(), nullptr), Result::kFailed);
    EXPECT_EQ(out.family, -7);
    Outputs untouched;
    EXPECT_EQ(out.v4, untouched.v4);
    EXPECT_EQ(out.v6, untouched.v6);
}

// The binary forms of the private test and of the IPv4 subnet test answer
// as the text forms do on the dotted-decimal texts of the same addresses.
TEST(AddressForms, BinaryTestsAnswerAsTheTextsDo) {
    char text[INET_ADDRSTRLEN];
    for (unsigned first = 0; first < 256; ++first) {
        for (unsigned second = 0; second < 256; ++second) {
            // The first two bytes take all 65536 values while the last two stay fixed, so a range
            // edge inside the first 16 bits is crossed from both sides.
            const unsigned char bytes[4] = {static_cast<unsigned char>(first),
                                            static_cast<unsigned char>(second), 7, 9};
            in_addr address;
            std::memcpy(&address, bytes, sizeof address);
            ASSERT_NE(inet_ntop(AF_INET, &address, text, sizeof text), nullptr);
            ASSERT_EQ(velk::net::InPrivateRange(address), IsPrivateIPV4(text) != 0) << text;
        }
    }
    char text6[INET6_ADDRSTRLEN];
    for (unsigned first = 0; first < 256; ++first) {
        // With first byte 0xfe the value 0x80 gives fe80::1, and with first byte 0 the value 0
        // gives ::1.
        for (unsigned second : {0u, 1u, 0x80u, 0xffu}) {
            in6_addr address{};
            address.s6_addr[0] = static_cast<unsigned char>(first);
            address.s6_addr[1] = static_cast<unsigned char>(second);
            address.s6_addr[15] = 1;
            ASSERT_NE(inet_ntop(AF_INET6, &address, text6, sizeof text6), nullptr);
            ASSERT_EQ(velk::net::InBypassRangeV6(address), reference::LocalText(text6, false))
                << text6;
        }
    }
    const char *const texts[] = {"203.0.113.7", "203.0.113.200", "203.0.112.1",
                                 "10.0.0.1",    "0.0.0.0",       "255.255.255.255"};
    const char *const masks[] = {"255.255.255.0", "255.255.255.128", "255.255.0.0",
                                 "0.0.0.0",       "255.255.255.255", "255.0.255.0"};
    for (const char *a : texts)
        for (const char *b : texts)
            for (const char *m : masks) {
                in_addr x, y, mask;
                ASSERT_EQ(inet_pton(AF_INET, a, &x), 1);
                ASSERT_EQ(inet_pton(AF_INET, b, &y), 1);
                ASSERT_EQ(inet_pton(AF_INET, m, &mask), 1);
                EXPECT_EQ(velk::net::SameSubnetV4(x, y, mask), IsSameSubnet(a, b, m) != 0)
                    << a << " " << b << " " << m;
            }
}
