// SPDX-License-Identifier: MIT
// IsSameSubnet on up to three texts, split at line feeds (a missing one is
// null), checked against a masked comparison of inet_pton's own forms; and
// IsSameSubnetV6 on the raw bytes of inputs of 48 bytes or more.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "invariant.h"
#include "velkproxy.h"

namespace {

struct Form {
    int family = 0;
    unsigned char bytes[16] = {};
};

std::optional<Form> Convert(const std::optional<std::string> &text) {
    Form form;
    if (!text) return std::nullopt;
    if (inet_pton(AF_INET, text->c_str(), form.bytes) == 1) {
        form.family = AF_INET;
    } else if (inet_pton(AF_INET6, text->c_str(), form.bytes) == 1) {
        form.family = AF_INET6;
    } else {
        return std::nullopt;
    }
    return form;
}

int Masked(const unsigned char *a, const unsigned char *b, const unsigned char *m, int n) {
    for (int i = 0; i < n; ++i)
        if ((a[i] & m[i]) != (b[i] & m[i])) return 0;
    return 1;
}

const char *Ptr(const std::optional<std::string> &text) {
    return text ? text->c_str() : nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size >= 48) {
        const int v6 = IsSameSubnetV6(data, data + 16, data + 32);
        FUZZ_REQUIRE(v6 == Masked(data, data + 16, data + 32, 16));
        FUZZ_REQUIRE(IsSameSubnetV6(data + 16, data, data + 32) == v6);
    }

    std::vector<std::optional<std::string>> texts(3);
    std::string input(reinterpret_cast<const char *>(data), size);
    std::size_t pos = 0;
    for (auto &text : texts) {
        if (pos > input.size()) break;
        std::size_t end = input.find('\n', pos);
        if (end == std::string::npos) end = input.size();
        text = input.substr(pos, end - pos);
        text->resize(std::strlen(text->c_str()));
        pos = end + 1;
    }
    const auto before = texts;

    const int answer = IsSameSubnet(Ptr(texts[0]), Ptr(texts[1]), Ptr(texts[2]));
    FUZZ_REQUIRE(answer == 0 || answer == 1);
    FUZZ_REQUIRE(texts == before);
    FUZZ_REQUIRE(IsSameSubnet(Ptr(texts[1]), Ptr(texts[0]), Ptr(texts[2])) == answer);

    auto a = Convert(texts[0]), b = Convert(texts[1]), m = Convert(texts[2]);
    int expected = 0;
    if (a && b && m && a->family == b->family && a->family == m->family)
        expected = Masked(a->bytes, b->bytes, m->bytes, a->family == AF_INET ? 4 : 16);
    FUZZ_REQUIRE(answer == expected);
    // Every address is on its own subnet under any mask of its family.
    if (a && m && a->family == m->family)
        FUZZ_REQUIRE(IsSameSubnet(Ptr(texts[0]), Ptr(texts[0]), Ptr(texts[2])) == 1);
    return 0;
}
