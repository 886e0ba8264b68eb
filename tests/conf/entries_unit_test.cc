// SPDX-License-Identifier: MIT
// The line walkers of the reader: every line, wherever its line feed falls
// in the blocks that are searched at once, and the known keys' values just
// as the whole walk gives them.
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "conf/entries.h"
#include "conf_model.h"

namespace {

using conf_model::Entries;
using conf_model::Model;

Entries Walk(std::string_view text) {
    Entries out;
    velk::conf::ForEachEntry(text, [&](std::string_view key, std::string_view value) {
        out.emplace_back(std::string(key), std::string(value));
        return true;
    });
    return out;
}

// Keys of which one is shorter than a word: each line's word against every
// key.  Keys of a word or more that begin differently: one lookup a line.
constexpr std::string_view kKeys[] = {"proxy_enabled", "proxy_pwd", "adv_enabled", "ab",
                                      "http_port"};
constexpr std::string_view kLongKeys[] = {"proxy_enabled", "proxy_pwd",  "adv_enabled",
                                          "http_port",     "https_port", "http_host"};

template <std::size_t N>
Entries Known(std::string_view text, const std::string_view (&keys)[N]) {
    Entries out;
    velk::conf::ForEachKnownEntry(text, keys, [&](std::size_t i, std::string_view value) {
        out.emplace_back(std::string(keys[i]), std::string(value));
    });
    return out;
}

template <std::size_t N>
Entries OnlyKnown(const Entries &all, const std::string_view (&keys)[N]) {
    Entries out;
    for (const auto &entry : all)
        for (std::string_view key : keys)
            if (entry.first == key) out.push_back(entry);
    return out;
}

template <std::size_t N>
bool Hashed(const std::string_view (&keys)[N]) {
    std::uint64_t prefix[N] = {};
    for (std::size_t i = 0; i < N; ++i) {
        if (keys[i].size() < sizeof prefix[i]) return false;
        std::memcpy(&prefix[i], keys[i].data(), sizeof prefix[i]);
    }
    velk::conf::detail::PrefixHash<N> hash;
    return hash.Make(prefix);
}

// Texts of lines made of the keys, near misses and noise, in lengths that
// put line feeds on every side of the 16- and 64-byte blocks.
std::string RandomText(std::mt19937 &rng) {
    static const char *const kPieces[] = {
        "proxy_enabled",
        "proxy_enable",
        "proxy_enabledx",
        "proxy_pwd",
        "proxy_pw",
        "adv_enabled",
        "ab",
        "a",
        "abc",
        "http_port",
        "http_portt",
        "https_port",
        "https_por",
        "http_host",
        "http_hos",
        "",
        "Proxy_pwd",
        " proxy_pwd",
        "x",
    };
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    std::string text;
    int lines = pick(12);
    for (int i = 0; i < lines; ++i) {
        text += kPieces[pick(static_cast<int>(std::size(kPieces)))];
        int kind = pick(10);
        if (kind < 7) text += '=';
        if (kind == 7) text += std::string(1, '\0') + "=";
        if (kind == 8) text += "==";
        std::string value(static_cast<std::size_t>(pick(90)), 'v');
        for (char &c : value) {
            int r = pick(40);
            if (r == 0) c = '\0';
            if (r == 1) c = '=';
            if (r == 2) c = '\r';
        }
        text += value;
        if (i + 1 < lines || pick(2) == 0) text += '\n';
    }
    return text;
}

TEST(ConfEntries, WalksAgreeWithThePlainReadingOfTheFormat) {
    const std::string fixed[] = {
        "",
        "\n",
        "\n\n\n",
        "proxy_pwd=x",
        "proxy_pwd=\n",
        "=\n",
        "ab=1\nab=2\n",
        std::string("proxy_pwd=a\0b\n", 14),
        std::string("pro\0xy_pwd=a\n", 13),
        std::string(63, 'x') + "\nproxy_pwd=edge\n",
        std::string(64, 'x') + "\nproxy_pwd=edge\n",
        std::string(15, 'x') + "\n" + std::string(47, 'y') + "\nab=after the block\n",
    };
    for (const std::string &text : fixed) {
        SCOPED_TRACE(::testing::PrintToString(text));
        EXPECT_EQ(Walk(text), Model(text));
        EXPECT_EQ(Known(text, kKeys), OnlyKnown(Model(text), kKeys));
        EXPECT_EQ(Known(text, kLongKeys), OnlyKnown(Model(text), kLongKeys));
    }
    // Both ways of passing lines over are taken.
    EXPECT_FALSE(Hashed(kKeys));
    EXPECT_TRUE(Hashed(kLongKeys));
    constexpr std::string_view kAlike[] = {"proxy_enabled", "proxy_enabledx"};
    EXPECT_FALSE(Hashed(kAlike));
    std::mt19937 rng(7);
    for (int i = 0; i < 20000; ++i) {
        std::string text = RandomText(rng);
        SCOPED_TRACE(::testing::PrintToString(text));
        Entries model = Model(text);
        ASSERT_EQ(Walk(text), model);
        ASSERT_EQ(Known(text, kKeys), OnlyKnown(model, kKeys));
        ASSERT_EQ(Known(text, kLongKeys), OnlyKnown(model, kLongKeys));
    }
}

TEST(ConfEntries, WalkStopsWhenAsked) {
    int calls = 0;
    velk::conf::ForEachEntry("a=1\nb=2\nc=3\n",
                             [&](std::string_view, std::string_view) { return ++calls < 2; });
    EXPECT_EQ(calls, 2);
}

}  // namespace
