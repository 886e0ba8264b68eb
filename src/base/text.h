// SPDX-License-Identifier: MIT
// Heap texts that callers may see: always the C allocator.
#ifndef VELKPROXY_BASE_TEXT_H
#define VELKPROXY_BASE_TEXT_H

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "base/result.h"

namespace velk {

// A NUL-terminated malloc copy of `text`, or null when memory runs out.
inline char *DupText(std::string_view text) noexcept {
    char *copy = static_cast<char *>(std::malloc(text.size() + 1));
    if (copy == nullptr) return nullptr;
    if (!text.empty()) std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}

// The setter rule: copy first, release the old text only once the copy
// exists, so that `text` may be the slot's own current text.
inline Result ReplaceText(char **slot, const char *text) noexcept {
    if (slot == nullptr || text == nullptr) return Result::kFailed;
    char *copy = DupText(text);
    if (copy == nullptr) return Result::kNoMemory;
    std::free(*slot);
    *slot = copy;
    return Result::kOk;
}

// Whether `text` is the lower-case `word` in any case.  ASCII only: the
// locale must not decide what counts as "yes".
inline bool SameWordAnyCase(std::string_view text, std::string_view word) noexcept {
    if (text.size() != word.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != word[i]) return false;
    }
    return true;
}

// The four blanks that the URL and address parsers skip.
inline bool IsSkippedBlank(char c) noexcept {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

}  // namespace velk

#endif
