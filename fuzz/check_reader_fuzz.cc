// SPDX-License-Identifier: MIT
// check's reader on any configuration text: at most one finding a line, in
// line order, each within the file; none with a control character; and none
// that changes with a password's bytes, so that a password is never shown.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/check.h"
#include "invariant.h"

namespace {

// The text with every password's bytes but line ends and NULs replaced.
std::string PasswordsMasked(std::string_view text) {
    std::string out(text);
    std::size_t at = 0;
    while (at < out.size()) {
        std::size_t end = out.find('\n', at);
        if (end == std::string::npos) end = out.size();
        if (out.compare(at, 10, "proxy_pwd=") == 0)
            for (std::size_t i = at + 10; i < end; ++i)
                if (out[i] != '\r' && out[i] != '\0') out[i] = 'x';
        at = end + 1;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    std::size_t lines = 0;
    for (std::string_view rest = text; !rest.empty();) {
        const std::size_t end = rest.find('\n');
        ++lines;
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    const std::vector<velkcli::Finding> findings = velkcli::Findings(text);
    std::size_t previous = 0;
    for (const velkcli::Finding &f : findings) {
        FUZZ_REQUIRE(f.line > previous && f.line <= lines);
        previous = f.line;
        FUZZ_REQUIRE(!f.text.empty());
        for (char c : f.text) FUZZ_REQUIRE(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);
    }
    // No finding depends on a password's bytes: it is never shown.
    const std::vector<velkcli::Finding> masked = velkcli::Findings(PasswordsMasked(text));
    FUZZ_REQUIRE(masked.size() == findings.size());
    for (std::size_t i = 0; i < findings.size(); ++i) {
        FUZZ_REQUIRE(masked[i].line == findings[i].line);
        FUZZ_REQUIRE(masked[i].text == findings[i].text);
    }
    return 0;
}
