// SPDX-License-Identifier: MIT
// Walking the key=value lines of one reading of the configuration, shared
// by the list reader, the record loads and the saves.
#ifndef VELKPROXY_CONF_ENTRIES_H
#define VELKPROXY_CONF_ENTRIES_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velk::conf {

// The line feeds of a text in order, found 64 bytes at a time where the
// processor can: lines are short and many.
class LineFeeds {
public:
    explicit LineFeeds(std::string_view text) noexcept
        : pos_(text.data()), end_(text.data() + text.size()) {}

    // The next line feed, or null.
    const char *Next() noexcept {
#if defined(__SSE2__)
        while (feeds_ == 0 && end_ - pos_ >= kBlock) {
            block_ = pos_;
            feeds_ = Feeds(pos_);
            pos_ += kBlock;
        }
        if (feeds_ != 0) {
            const char *nl = block_ + __builtin_ctzll(feeds_);
            feeds_ &= feeds_ - 1;
            return nl;
        }
#endif
        if (pos_ == end_) return nullptr;
        const auto *nl = static_cast<const char *>(
            std::memchr(pos_, '\n', static_cast<std::size_t>(end_ - pos_)));
        pos_ = nl == nullptr ? end_ : nl + 1;
        return nl;
    }

private:
#if defined(__SSE2__)
    static constexpr std::ptrdiff_t kBlock = 64;

    // One bit per byte of the 64 at `p` that is a line feed.
    static std::uint64_t Feeds(const char *p) noexcept {
        const __m128i feed = _mm_set1_epi8('\n');
        auto bits = [&](int i) {
            __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * i));
            return std::uint64_t{
                static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, feed)))};
        };
        return bits(0) | bits(1) << 16 | bits(2) << 32 | bits(3) << 48;
    }

    const char *block_ = nullptr;
    std::uint64_t feeds_ = 0;
#endif
    const char *pos_;
    const char *end_;
};

// Calls line(begin, end) for every line of `text` in order, the line feed
// that ends it left out, until it returns false.  A last line may lack its
// line feed.
template <class F>
void ForEachLine(std::string_view text, F &&line) {
    LineFeeds feeds(text);
    const char *const end = text.data() + text.size();
    // One call of `line`, so that it is inlined into the loop.
    for (const char *begin = text.data();;) {
        const char *nl = feeds.Next();
        if ((nl != nullptr || begin < end) && !line(begin, nl == nullptr ? end : nl)) return;
        if (nl == nullptr) return;
        begin = nl + 1;
    }
}

// Calls f(key, value) for every key=value line of `text`, in order.  The key
// is what stands before the line's first '='; the value runs to the end of
// the line.  A NUL ends a line's text, as it ends a C string.
template <class F>
void ForEachEntry(std::string_view text, F &&f) {
    ForEachLine(text, [&](const char *begin, const char *end) {
        std::string_view line(begin, static_cast<std::size_t>(end - begin));
        line = line.substr(0, line.find('\0'));
        std::size_t eq = line.find('=');
        return eq == std::string_view::npos || f(line.substr(0, eq), line.substr(eq + 1));
    });
}

namespace detail {

// The first eight bytes of each of N keys, all distinct, hashed without a
// collision into 64 slots by one multiplication: a line's first word then
// names the only key it can begin, whatever N is.
template <std::size_t N>
class PrefixHash {
public:
    // False when some key is shorter than eight bytes, two keys begin
    // alike, or no multiplier of the few tried separates them.
    bool Make(const std::uint64_t (&prefix)[N]) noexcept {
        for (std::uint64_t trial = 0; trial < 64; ++trial) {
            multiplier_ = 0x9e3779b97f4a7c15u + trial * 0x2545f4914f6cdd1eu;
            std::memset(slots_, 0, sizeof slots_);
            bool separate = true;
            for (std::size_t i = 0; i < N && separate; ++i) {
                unsigned char &slot = slots_[Slot(prefix[i])];
                separate = slot == 0;
                slot = static_cast<unsigned char>(i + 1);
            }
            if (separate) return true;
        }
        return false;
    }
    // The key whose first word `word` may be, plus 1; 0 for none.
    unsigned Candidate(std::uint64_t word) const noexcept { return slots_[Slot(word)]; }

private:
    std::size_t Slot(std::uint64_t word) const noexcept {
        return static_cast<std::size_t>((word * multiplier_) >> 58);
    }

    std::uint64_t multiplier_ = 0;
    unsigned char slots_[64] = {};
    static_assert(N < 255);
};

}  // namespace detail

// What ForEachEntry hands over for the lines whose key is one of `keys`,
// without taking every line apart: f(i, value) for each line whose key is
// keys[i], in order.  Such a line starts with that key and an '=', since a
// key holds neither '=' nor NUL; a line whose first eight bytes begin no
// key is passed over after one lookup (keys of eight bytes or more, which
// begin differently) or one comparison per key.  The keys must be
// non-empty and free of '=', NUL and line feeds.
template <std::size_t N, class F>
void ForEachKnownEntry(std::string_view text, const std::string_view (&keys)[N], F &&f) {
    constexpr std::size_t kWord = sizeof(std::uint64_t);
    std::uint64_t prefix[N] = {}, mask[N] = {};
    bool whole = true;  // every key has a whole first word
    for (std::size_t i = 0; i < N; ++i) {
        const std::size_t n = std::min(kWord, keys[i].size());
        std::memcpy(&prefix[i], keys[i].data(), n);
        std::memset(&mask[i], 0xff, n);
        whole = whole && n == kWord;
    }
    detail::PrefixHash<N> hash;
    const bool hashed = whole && hash.Make(prefix);
    auto take = [&](std::size_t i, const char *begin, std::size_t len) {
        const std::string_view key = keys[i];
        if (len <= key.size() || begin[key.size()] != '=' ||
            std::memcmp(begin, key.data(), key.size()) != 0)
            return false;
        std::string_view value(begin + key.size() + 1, len - key.size() - 1);
        // A NUL ends the line's text.
        f(i, value.substr(0, value.find('\0')));
        return true;
    };
    ForEachLine(text, [&](const char *begin, const char *end) {
        const std::size_t len = static_cast<std::size_t>(end - begin);
        if (len >= kWord) {
            std::uint64_t word;
            std::memcpy(&word, begin, kWord);
            if (hashed) {
                // Its first word whole before its whole key: in a large
                // file most lines that land on a key's slot begin otherwise.
                const unsigned c = hash.Candidate(word);
                if (c != 0 && word == prefix[c - 1]) take(c - 1, begin, len);
                return true;
            }
            auto any = [&]<std::size_t... I>(std::index_sequence<I...>) {
                return (((word & mask[I]) == prefix[I]) | ...);
            };
            if (!any(std::make_index_sequence<N>{})) return true;
        }
        for (std::size_t i = 0; i < N; ++i)
            if (take(i, begin, len)) break;
        return true;
    });
}

}  // namespace velk::conf

#endif
