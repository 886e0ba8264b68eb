// SPDX-License-Identifier: MIT
// Answers written whole into a caller's buffer: the same steps measure the
// text, then write it once it fits.
#ifndef VELKPROXY_BASE_TEXT_OUT_H
#define VELKPROXY_BASE_TEXT_OUT_H

#include <cstddef>
#include <cstring>
#include <string_view>

#include "base/call_status.h"

namespace velk {

// Writes into `out`, or only counts while `out` is null.
class TextOut {
public:
    explicit TextOut(char *out) noexcept : out_(out) {}

    void Put(std::string_view text) noexcept {
        if (out_ != nullptr && !text.empty()) std::memcpy(out_ + size_, text.data(), text.size());
        size_ += text.size();
    }
    std::size_t Size() const noexcept { return size_; }

private:
    char *out_;
    std::size_t size_ = 0;
};

// What `write(TextOut &)` writes, and its NUL, into `buf` of `size` bytes:
// `answer`, or -1 with the size that would fit noted.
template <typename Write>
int WriteWhole(char *buf, int size, Write write, int answer) noexcept {
    TextOut measure(nullptr);
    write(measure);
    if (static_cast<std::size_t>(size) < measure.Size() + 1) {
        NoteTooSmall(measure.Size() + 1);
        return -1;
    }
    TextOut out(buf);
    write(out);
    buf[out.Size()] = '\0';
    return answer;
}

}  // namespace velk

#endif
