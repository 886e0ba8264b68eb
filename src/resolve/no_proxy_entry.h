// SPDX-License-Identifier: MIT
// The entries of the configuration's no_proxy list, written as curl's
// NO_PROXY is: what each entry is, for the decision, which matches hosts
// against them, and for the command, which checks and exports them.  Self-
// contained and allocation-free, so that the command gets this file as
// velkproxy_no_proxy_entry.h.
#ifndef VELKPROXY_RESOLVE_NO_PROXY_ENTRY_H
#define VELKPROXY_RESOLVE_NO_PROXY_ENTRY_H

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace velk::no_proxy {

enum class Kind {
    kAll,      // "*", the whole list: every host
    kName,     // a name and every name below it
    kNetwork,  // an address, or a network in CIDR notation
    kPort,     // a host with a port: curl's rules give it no meaning, so it matches nothing
    kBad,      // anything else: matches nothing
};

struct Entry {
    Kind kind = Kind::kBad;
    std::string_view name;  // kName: without its leading and trailing dot
    int family = 0;         // kNetwork: AF_INET or AF_INET6
    unsigned char bytes[16] = {};
    int prefix = 0;             // kNetwork: leading bits that count
    const char *why = nullptr;  // kPort, kBad: why it matches nothing
};

// The blanks around an entry.
constexpr bool IsBlank(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

constexpr std::string_view Trimmed(std::string_view text) noexcept {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

// The first comma from `p` on, or `end`: eight bytes at a time, since the
// decision walks a long list on every call and its entries are short.
inline const char *NextComma(const char *p, const char *end) noexcept {
    constexpr std::uint64_t kOnes = 0x0101010101010101u, kHighs = 0x8080808080808080u;
    constexpr std::uint64_t kCommas = kOnes * static_cast<unsigned char>(',');
    for (; end - p >= 8; p += 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        const std::uint64_t x = word ^ kCommas;
        // A byte of x is zero where the word holds a comma.
        const std::uint64_t zeros = (x - kOnes) & ~x & kHighs;
        if (zeros != 0) return p + __builtin_ctzll(zeros) / 8;
    }
    while (p < end && *p != ',') ++p;
    return p;
}

// Whether `test(entry)` holds for an entry of `list`, asked in order until
// it does: the texts between commas, blanks around them taken off, empty
// ones passed over.
template <typename Test>
bool AnyText(std::string_view list, Test test) noexcept {
    const char *p = list.data();
    const char *const end = p + list.size();
    while (p < end) {
        while (p < end && IsBlank(*p)) ++p;
        const char *const start = p;
        p = NextComma(p, end);
        const char *last = p;
        while (last > start && IsBlank(last[-1])) --last;
        if (last > start && test(std::string_view(start, static_cast<std::size_t>(last - start))))
            return true;
        ++p;
    }
    return false;
}

// Calls `each(entry)` for every entry of `list`.
template <typename Each>
void ForEachText(std::string_view list, Each each) noexcept {
    AnyText(list, [&](std::string_view text) {
        each(text);
        return false;
    });
}

// Whether the list is "*" alone, which matches every host.
constexpr bool IsAll(std::string_view list) noexcept {
    return Trimmed(list) == "*";
}

// Four decimal numbers of at most 255 between dots, as inet_pton reads
// them, at the start of `text`: the length taken, or 0.
inline std::size_t ParseV4Head(std::string_view text, unsigned char out[4]) noexcept {
    std::size_t i = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (i >= text.size() || text[i] != '.') return 0;
            ++i;
        }
        unsigned value = 0;
        const std::size_t first = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            value = value * 10 + static_cast<unsigned>(text[i] - '0');
            ++i;
        }
        // A leading zero of a longer number is refused, as inet_pton does.
        const std::size_t digits = i - first;
        if (digits == 0 || digits > 3 || value > 255 || (digits > 1 && text[first] == '0'))
            return 0;
        out[part] = static_cast<unsigned char>(value);
    }
    return i;
}

inline bool ParseV4(std::string_view text, unsigned char out[4]) noexcept {
    return !text.empty() && ParseV4Head(text, out) == text.size();
}

inline bool ParseV6(std::string_view text, unsigned char out[16]) noexcept {
    char copy[64];
    if (text.empty() || text.size() >= sizeof copy) return false;
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return ::inet_pton(AF_INET6, copy, out) == 1;
}

// A prefix length of at most `most` in decimal digits.
constexpr bool ParsePrefix(std::string_view digits, int most, int &out) noexcept {
    if (digits.empty() || digits.size() > 3) return false;
    int value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    if (value > most) return false;
    out = value;
    return true;
}

constexpr bool IsNameByte(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

// `text` as an IPv4 address with an optional prefix, told in one pass: the
// networks that Classify finds in most lists.
inline bool PlainV4Network(std::string_view text, Entry &e) noexcept {
    const std::size_t taken = ParseV4Head(text, e.bytes);
    if (taken == 0) return false;
    e.prefix = 32;
    if (taken < text.size() &&
        (text[taken] != '/' || !ParsePrefix(text.substr(taken + 1), 32, e.prefix)))
        return false;
    e.kind = Kind::kNetwork;
    e.family = AF_INET;
    return true;
}

// What `text` (one entry, trimmed, not empty) is.
inline Entry Classify(std::string_view text) noexcept {
    Entry e;
    if (text.front() >= '0' && text.front() <= '9' && PlainV4Network(text, e)) return e;
    e = Entry();
    auto bad = [&](const char *why) {
        e.kind = Kind::kBad;
        e.why = why;
        return e;
    };
    for (char c : text)
        if (IsBlank(c)) return bad("holds a blank; entries are separated by commas");
    if (text == "*") return bad("matches every host only as the whole list");
    if (text.find('*') != std::string_view::npos)
        return bad("holds '*'; a name matches every name below it without one");
    if (text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos) return bad("has no closing bracket");
        if (close + 1 < text.size()) {
            if (text[close + 1] != ':') return bad("goes on after its bracket");
            e.kind = Kind::kPort;
            e.why = "holds a port, which no entry can have";
            return e;
        }
        if (!ParseV6(text.substr(1, close - 1), e.bytes))
            return bad("is not an IPv6 address in brackets");
        e.kind = Kind::kNetwork;
        e.family = AF_INET6;
        e.prefix = 128;
        return e;
    }
    const std::size_t slash = text.find('/');
    const std::string_view address = text.substr(0, slash);
    const std::size_t colon = address.find(':');
    if (colon != std::string_view::npos && colon == address.rfind(':') &&
        slash == std::string_view::npos) {
        // One colon: a name or an IPv4 address with a port.
        e.kind = Kind::kPort;
        e.why = "holds a port, which no entry can have";
        return e;
    }
    const bool v6 = colon != std::string_view::npos;
    if (v6 ? ParseV6(address, e.bytes) : ParseV4(address, e.bytes)) {
        e.kind = Kind::kNetwork;
        e.family = v6 ? AF_INET6 : AF_INET;
        e.prefix = v6 ? 128 : 32;
        if (slash != std::string_view::npos &&
            !ParsePrefix(text.substr(slash + 1), e.prefix, e.prefix))
            return bad(v6 ? "has a prefix length other than 0 to 128"
                          : "has a prefix length other than 0 to 32");
        return e;
    }
    if (v6) return bad("is not an IPv6 address");
    if (slash != std::string_view::npos) return bad("is not an IPv4 address before its '/'");
    // A name: labels of letters, digits, '-' and '_', one leading and one
    // trailing dot allowed.  One of digits and dots alone would be an IPv4
    // address if anything.
    std::string_view name = text;
    if (name.front() == '.') name.remove_prefix(1);
    if (!name.empty() && name.back() == '.') name.remove_suffix(1);
    if (name.empty()) return bad("names no host");
    if (name.size() > 253) return bad("is longer than a host name can be");
    bool letter = false;
    std::size_t label = 0;
    for (char c : name) {
        if (c == '.') {
            if (label == 0) return bad("has an empty label");
            label = 0;
            continue;
        }
        if (!IsNameByte(c)) return bad("holds a character that no host name has");
        if (++label > 63) return bad("has a label longer than 63 characters");
        letter = letter || c < '0' || c > '9';
    }
    if (label == 0) return bad("has an empty label");
    if (!letter) return bad("is not an IPv4 address");
    e.kind = Kind::kName;
    e.name = name;
    return e;
}

// Whether the first `prefix` bits of `a` and `b` agree.
inline bool SamePrefix(const unsigned char *a, const unsigned char *b, int prefix) noexcept {
    const int whole = prefix / 8;
    if (std::memcmp(a, b, static_cast<std::size_t>(whole)) != 0) return false;
    const int rest = prefix % 8;
    if (rest == 0) return true;
    const unsigned mask = (0xffu << (8 - rest)) & 0xffu;
    return ((a[whole] ^ b[whole]) & mask) == 0;
}

}  // namespace velk::no_proxy

#endif
