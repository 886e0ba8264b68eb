// SPDX-License-Identifier: MIT
// Address classification: private IPv4 ranges and same-subnet tests.
#include "net/address_ranges.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>

#include "base/owners.h"
#include "base/result.h"
#include "base/text.h"
#include "net/bypass_rules.h"
#include "velkproxy.h"

namespace velk::net {

Result ParseIPAddr(const char *text, int *family, unsigned char *v4, unsigned char *v6) noexcept {
    if (text == nullptr || family == nullptr || v4 == nullptr || v6 == nullptr)
        return Result::kFailed;
    // IPv4 first, so that a dotted quad is never read as IPv6.
    if (::inet_pton(AF_INET, text, v4) > 0) {
        *family = AF_INET;
        return Result::kOk;
    }
    if (::inet_pton(AF_INET6, text, v6) > 0) {
        *family = AF_INET6;
        return Result::kOk;
    }
    return Result::kFailed;
}

namespace {

// One address text in network form.
struct Parsed {
    int family = 0;
    unsigned char v4[4] = {};
    unsigned char v6[16] = {};

    bool From(const char *text) noexcept {
        return ParseIPAddr(text, &family, v4, v6) == Result::kOk;
    }
};

in_addr V4(const unsigned char (&bytes)[4]) noexcept {
    in_addr address;
    std::memcpy(&address, bytes, sizeof address);
    return address;
}

}  // namespace

bool SameSubnetV4(const in_addr &a, const in_addr &b, const in_addr &mask) noexcept {
    return (a.s_addr & mask.s_addr) == (b.s_addr & mask.s_addr);
}

namespace {

// Every row's bits after its prefix are 0, and an IPv4 row's prefix fits
// in the first two numbers.
constexpr bool RowsAreWellFormed() {
    for (const velk_bypass_range &range : velk_bypass_ranges) {
        const int bits = range.family == AF_INET ? 32 : 128;
        if (range.family != AF_INET && range.family != AF_INET6) return false;
        if (range.prefix < 1 || range.prefix > bits) return false;
        if (range.family == AF_INET && range.prefix > 16) return false;
        for (int bit = range.prefix; bit < 128; ++bit)
            if ((range.bytes[bit / 8] >> (7 - bit % 8)) & 1) return false;
    }
    return true;
}
static_assert(RowsAreWellFormed());

// The IPv4 rows by the first two numbers of an address: a prefix of 8 bits
// or fewer needs no second number.
bool PrivateByNumbers(long first, const long *second) noexcept {
    for (const velk_bypass_range &range : velk_bypass_ranges) {
        if (range.family != AF_INET) continue;
        if (range.prefix <= 8) {
            if (first >= range.bytes[0] && first < range.bytes[0] + (1L << (8 - range.prefix)))
                return true;
        } else if (first == range.bytes[0] && second != nullptr && *second >= range.bytes[1] &&
                   *second < range.bytes[1] + (1L << (16 - range.prefix))) {
            return true;
        }
    }
    return false;
}

}  // namespace

// The first two pieces of an IPv4 text, read as decimal numbers.
bool InPrivateRange(char *text) noexcept {
    while (IsSkippedBlank(*text)) ++text;
    char *dot = std::strchr(text, '.');
    if (dot != nullptr) *dot = '\0';
    long first = std::strtol(text, nullptr, 10);
    if (dot == nullptr) return PrivateByNumbers(first, nullptr);
    char *second_text = dot + 1;
    char *second_dot = std::strchr(second_text, '.');
    if (second_dot != nullptr) *second_dot = '\0';
    long second = std::strtol(second_text, nullptr, 10);
    return PrivateByNumbers(first, &second);
}

bool InPrivateRange(const in_addr &address) noexcept {
    // The first two bytes are what the first two pieces of its text read.
    unsigned char bytes[4];
    std::memcpy(bytes, &address, sizeof bytes);
    const long second = bytes[1];
    return PrivateByNumbers(bytes[0], &second);
}

bool InBypassRangeV6(const in6_addr &address) noexcept {
    for (const velk_bypass_range &range : velk_bypass_ranges)
        if (velk_in_bypass_range(&range, AF_INET6, address.s6_addr)) return true;
    return false;
}

}  // namespace velk::net

using velk::net::Parsed;

extern "C" VELKPROXY_API int IsSameSubnetV6(const unsigned char *addr1, const unsigned char *addr2,
                                            const unsigned char *mask) noexcept {
    for (int i = 0; i < 16; ++i) {
        if ((addr1[i] & mask[i]) != (addr2[i] & mask[i])) return 0;
    }
    return 1;
}

extern "C" VELKPROXY_API int IsSameSubnet(const char *addr1, const char *addr2,
                                          const char *mask) noexcept {
    if (addr1 == nullptr || addr2 == nullptr || mask == nullptr) return 0;
    Parsed a, b, m;
    if (!a.From(addr1) || !b.From(addr2) || !m.From(mask)) return 0;
    if (b.family != a.family || m.family != a.family) return 0;
    if (a.family == AF_INET6) return IsSameSubnetV6(a.v6, b.v6, m.v6) == 1 ? 1 : 0;
    return velk::net::SameSubnetV4(velk::net::V4(a.v4), velk::net::V4(b.v4), velk::net::V4(m.v4))
               ? 1
               : 0;
}

extern "C" VELKPROXY_API int IsPrivateIPV4(const char *ip) noexcept {
    if (ip == nullptr) return 0;
    // The pieces are cut in a copy: the caller's text stays as it was.
    velk::MallocPtr<char> copy(velk::DupText(ip));
    if (!copy) return 0;
    return velk::net::InPrivateRange(copy.get()) ? 1 : 0;
}
