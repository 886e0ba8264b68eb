// SPDX-License-Identifier: MIT
// IsPrivateIPV4 on any text: 0 or 1, the text unchanged, leading blanks
// without effect, and for a well-formed dotted quad the answer of its first
// two bytes.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "invariant.h"
#include "velkproxy.h"

namespace {

int InRanges(unsigned a, unsigned b) {
    return a == 10 || a == 127 || (a == 169 && b == 254) || (a == 172 && b >= 16 && b <= 31) ||
           (a == 192 && b == 168);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    text.resize(std::strlen(text.c_str()));
    const std::string before = text;

    const int answer = IsPrivateIPV4(text.c_str());
    FUZZ_REQUIRE(answer == 0 || answer == 1);
    FUZZ_REQUIRE(text == before);

    std::string blanked = " \t\r\n" + text;
    FUZZ_REQUIRE(IsPrivateIPV4(blanked.c_str()) == answer);

    unsigned char addr[4];
    if (inet_pton(AF_INET, text.c_str(), addr) == 1)
        FUZZ_REQUIRE(answer == InRanges(addr[0], addr[1]));
    FUZZ_REQUIRE(IsPrivateIPV4(nullptr) == 0);
    return 0;
}
