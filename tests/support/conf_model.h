// SPDX-License-Identifier: MIT
// The configuration's line format read as plainly as it is described: an
// oracle for the reader's faster walks, shared by the tests and the fuzzer.
#ifndef VELKPROXY_TESTS_CONF_MODEL_H
#define VELKPROXY_TESTS_CONF_MODEL_H

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace conf_model {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Lines end at a line feed; a NUL ends a line's text; the first '=' splits.
inline Entries Model(std::string_view text) {
    Entries out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        line = line.substr(0, line.find('\0'));
        std::size_t eq = line.find('=');
        if (eq != std::string_view::npos)
            out.emplace_back(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
        pos = end + 1;
    }
    return out;
}

}  // namespace conf_model

#endif
