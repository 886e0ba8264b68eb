// SPDX-License-Identifier: MIT
// ParseUrl on any text and any buffer size.  The first byte picks the size
// (0xff: the URL's length plus one, as the URL resolution passes; otherwise
// the byte minus 4, so that 0 and negative sizes come up); the rest is the URL.
#include <strings.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "invariant.h"
#include "velkproxy.h"

namespace {

constexpr char kSentinel = '\xA5';
constexpr std::size_t kSlack = 16;
constexpr int kUnset = -7;

bool SentinelsFrom(const std::vector<char> &buf, std::size_t from) {
    for (std::size_t i = from; i < buf.size(); ++i)
        if (buf[i] != kSentinel) return false;
    return true;
}

bool IsHttps(const std::string &url) {
    std::size_t i = url.find_first_not_of(" \n\r\t");
    return i != std::string::npos && strncasecmp(url.c_str() + i, "https://", 8) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0) return 0;
    std::string url(reinterpret_cast<const char *>(data + 1), size - 1);
    url.resize(std::strlen(url.c_str()));
    const std::string before = url;
    const int whole = static_cast<int>(url.size()) + 1;
    const int buf_size = data[0] == 0xff ? whole : static_cast<int>(data[0]) - 4;

    // With the size the URL resolution passes, the host always fits.
    std::vector<char> ref(url.size() + 1 + kSlack, kSentinel);
    int ref_type = kUnset;
    FUZZ_REQUIRE(ParseUrl(url.c_str(), &ref_type, ref.data(), whole) == 0);
    FUZZ_REQUIRE(url == before);
    FUZZ_REQUIRE(ref_type == (IsHttps(url) ? PROXY_TYPE_HTTPS : PROXY_TYPE_HTTP));
    const void *nul = std::memchr(ref.data(), '\0', url.size() + 1);
    FUZZ_REQUIRE(nul != nullptr);
    const std::size_t length =
        static_cast<std::size_t>(static_cast<const char *>(nul) - ref.data());
    FUZZ_REQUIRE(SentinelsFrom(ref, length + 1));
    const std::string_view host(ref.data(), length);
    // A piece of the URL, never the user information, path, query or fragment;
    // a colon only inside a bracketed literal.
    FUZZ_REQUIRE(url.find(host) != std::string::npos);
    FUZZ_REQUIRE(host.find_first_of("/?#@") == std::string_view::npos);
    FUZZ_REQUIRE(host.find(':') == std::string_view::npos || url.find('[') != std::string::npos);

    // Any other size: the same host when it fits with its NUL, else nothing.
    std::vector<char> buf(static_cast<std::size_t>(buf_size > 0 ? buf_size : 0) + kSlack,
                          kSentinel);
    int type = kUnset;
    const int rc = ParseUrl(url.c_str(), &type, buf.data(), buf_size);
    FUZZ_REQUIRE(url == before);
    FUZZ_REQUIRE(type == ref_type);
    if (buf_size > 0 && length < static_cast<std::size_t>(buf_size)) {
        FUZZ_REQUIRE(rc == 0);
        FUZZ_REQUIRE(std::memcmp(buf.data(), ref.data(), length + 1) == 0);
        FUZZ_REQUIRE(SentinelsFrom(buf, length + 1));
    } else {
        FUZZ_REQUIRE(rc == -1);
        FUZZ_REQUIRE(SentinelsFrom(buf, 0));
    }
    return 0;
}
