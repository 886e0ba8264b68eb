// SPDX-License-Identifier: MIT
// Memory of the caller's that a call writes into: every byte holds a
// sentinel first, so that a check sees each byte the call wrote.
#ifndef VELKPROXY_TESTS_SENTINEL_H
#define VELKPROXY_TESTS_SENTINEL_H

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

namespace sentinel {

// Not ASCII, and in no text of the tests.
inline constexpr char kByte = '\xA5';

class Buffer {
public:
    explicit Buffer(std::size_t size) : bytes_(size, kByte) {}

    char *data() { return bytes_.data(); }
    // As the library's calls take it.
    int size() const { return static_cast<int>(bytes_.size()); }
    char operator[](std::size_t i) const { return bytes_[i]; }

    // Every byte the sentinel again.  Allocates nothing, so that it may run
    // while allocations fail.
    void Refill() { std::fill(bytes_.begin(), bytes_.end(), kByte); }

    // The text before the first NUL among the first `within` bytes, or
    // nullopt when there is none.
    std::optional<std::string> TextWithin(int within) const {
        std::size_t n = std::min(bytes_.size(), static_cast<std::size_t>(std::max(within, 0)));
        const void *nul = std::memchr(bytes_.data(), '\0', n);
        if (nul == nullptr) return std::nullopt;
        return std::string(bytes_.data(), static_cast<const char *>(nul));
    }

    // `text` and its NUL at the start, and the sentinel in every later byte.
    ::testing::AssertionResult Holds(std::string_view text) const {
        if (bytes_.size() < text.size() + 1)
            return ::testing::AssertionFailure()
                   << "no room for " << ::testing::PrintToString(std::string(text));
        if (std::string_view(bytes_.data(), text.size()) != text || bytes_[text.size()] != '\0')
            return ::testing::AssertionFailure()
                   << "holds "
                   << ::testing::PrintToString(std::string(bytes_.data(), text.size() + 1))
                   << ", not " << ::testing::PrintToString(std::string(text)) << " and its NUL";
        return SentinelFrom(text.size() + 1);
    }

    // No byte written at all.
    ::testing::AssertionResult Untouched() const { return SentinelFrom(0); }

private:
    ::testing::AssertionResult SentinelFrom(std::size_t from) const {
        for (std::size_t i = from; i < bytes_.size(); ++i)
            if (bytes_[i] != kByte)
                return ::testing::AssertionFailure()
                       << "byte " << i << " was written (" << from << " bytes expected)";
        return ::testing::AssertionSuccess();
    }

    std::vector<char> bytes_;
};

// The same for an object that a call fills in: a record, an array of them,
// or one field.
template <class T>
void Fill(T &object) {
    static_assert(std::is_trivially_copyable_v<T>);
    std::memset(&object, kByte, sizeof object);
}

// Every byte of `object` (filled by Fill) still the sentinel.
template <class T>
::testing::AssertionResult Untouched(const T &object) {
    static_assert(std::is_trivially_copyable_v<T>);
    const auto *bytes = reinterpret_cast<const unsigned char *>(&object);
    for (std::size_t i = 0; i < sizeof object; ++i)
        if (bytes[i] != static_cast<unsigned char>(kByte))
            return ::testing::AssertionFailure()
                   << "byte " << i << " of " << sizeof object << " was written";
    return ::testing::AssertionSuccess();
}

}  // namespace sentinel

#endif
