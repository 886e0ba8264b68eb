// SPDX-License-Identifier: MIT
// One JSON object on one line, for the --json answers.  Pure, so that it
// can be tested without the library.
#ifndef VELKPROXY_TOOLS_JSON_H
#define VELKPROXY_TOOLS_JSON_H

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkcli {

// A JSON string of `text`.  A byte that is not part of valid UTF-8 is
// written as the code point of the same number (U+0080 to U+00FF), so that
// any text of the configuration gives valid JSON.
inline std::string JsonString(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            // A whole, shortest-form UTF-8 sequence is kept as it is.
            std::size_t length = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 ? 2 : 0;
            bool whole = length > 0 && c <= 0xf4 && i + length <= text.size();
            for (std::size_t k = 1; whole && k < length; ++k)
                whole = (static_cast<unsigned char>(text[i + k]) & 0xc0) == 0x80;
            if (whole && length >= 3) {
                unsigned char c1 = static_cast<unsigned char>(text[i + 1]);
                bool overlong = (c == 0xe0 && c1 < 0xa0) || (c == 0xf0 && c1 < 0x90);
                bool beyond = (c == 0xed && c1 >= 0xa0) || (c == 0xf4 && c1 >= 0x90);
                whole = !overlong && !beyond;
            }
            if (whole) {
                out.append(text.substr(i, length));
                i += length - 1;
            } else {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            }
        }
    }
    out += '"';
    return out;
}

// Members in the order they are added: {"name":value,...}.
class JsonObject {
public:
    JsonObject &Text(std::string_view name, std::string_view value) {
        return Raw(name, JsonString(value));
    }
    // A text or null.
    JsonObject &Maybe(std::string_view name, const std::optional<std::string> &value) {
        return Raw(name, value ? JsonString(*value) : "null");
    }
    JsonObject &Bool(std::string_view name, bool value) {
        return Raw(name, value ? "true" : "false");
    }
    JsonObject &Null(std::string_view name) { return Raw(name, "null"); }
    JsonObject &Number(std::string_view name, long value) {
        return Raw(name, std::to_string(value));
    }
    // An array of texts.
    JsonObject &List(std::string_view name, const std::vector<std::string> &values) {
        std::string array = "[";
        for (const std::string &value : values) {
            if (array.size() > 1) array += ',';
            array += JsonString(value);
        }
        return Raw(name, array + "]");
    }
    std::string Done() const { return body_.empty() ? "{}" : body_ + "}"; }

private:
    JsonObject &Raw(std::string_view name, const std::string &value) {
        body_ += body_.empty() ? "{" : ",";
        body_ += JsonString(name);
        body_ += ':';
        body_ += value;
        return *this;
    }
    std::string body_;
};

}  // namespace velkcli

#endif
