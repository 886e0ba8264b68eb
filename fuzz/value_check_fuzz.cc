// SPDX-License-Identifier: MIT
// VELKProxyCheckValue on any value of every key: the first byte picks the
// key, the rest is the value.  A refusal is one line without control
// characters, the password's never holds the password, an accepted value
// holds no line feed, and the answer is written whole or not at all.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "invariant.h"
#include "record/keys.h"
#include "velkproxy.h"

namespace {

std::vector<std::string> AllKeys() {
    std::vector<std::string> keys;
    for (const auto &row : velk::record::kSettingKeys) keys.emplace_back(row.key);
    for (const auto &row : velk::record::kInfoRows) keys.emplace_back(row.key);
    for (const auto &row : velk::record::kQueryKeys) keys.emplace_back(row.key);
    return keys;
}

const std::vector<std::string> kKeys = AllKeys();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0) return 0;
    const std::string &key = kKeys[data[0] % kKeys.size()];
    // A C text ends at its first NUL.
    std::string value(reinterpret_cast<const char *>(data + 1), size - 1);
    value = value.c_str();

    std::vector<char> buf(8 * size + 256, '#');
    const int r =
        VELKProxyCheckValue(key.c_str(), value.c_str(), buf.data(), static_cast<int>(buf.size()));
    FUZZ_REQUIRE(r == 0 || r == 1);
    const std::string message(buf.data());
    if (r == 0) {
        FUZZ_REQUIRE(message.empty());
        FUZZ_REQUIRE(value.find('\n') == std::string::npos);
        return 0;
    }
    FUZZ_REQUIRE(!message.empty());
    for (char c : message) FUZZ_REQUIRE(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);
    if (value.find('\n') != std::string::npos)
        FUZZ_REQUIRE(message == "the value of " + key + " holds a line feed");
    if (key == velk::record::kPasswordKey) {
        FUZZ_REQUIRE(message.rfind("the value of " + key + " ", 0) == 0);
        // Only a value that is itself a piece of the fixed words can appear.
        if (value.size() >= 12) FUZZ_REQUIRE(message.find(value) == std::string::npos);
    }

    // Whole or not at all: one byte short leaves the buffer as it was.
    std::vector<char> tight(message.size(), '#');
    FUZZ_REQUIRE(VELKProxyCheckValue(key.c_str(), value.c_str(), tight.data(),
                                     static_cast<int>(tight.size())) == -1);
    FUZZ_REQUIRE(VELKProxyLastNeed() == static_cast<int>(message.size() + 1));
    for (char c : tight) FUZZ_REQUIRE(c == '#');
    std::vector<char> exact(message.size() + 1, '#');
    FUZZ_REQUIRE(VELKProxyCheckValue(key.c_str(), value.c_str(), exact.data(),
                                     static_cast<int>(exact.size())) == 1);
    FUZZ_REQUIRE(message == exact.data());
    return 0;
}
