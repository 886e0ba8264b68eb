// SPDX-License-Identifier: MIT
// The one result of the library's internal functions that can fail.  Only
// the extern "C" functions turn it into their int, pointer or status code.
#ifndef VELKPROXY_BASE_RESULT_H
#define VELKPROXY_BASE_RESULT_H

namespace velk {

enum class Result {
    kOk,
    kFailed,  // refused, or failed in a way the caller has no code for
    kNoMemory,
    kReadDevice,  // these three carry the status code of the same name
    kWriteDevice,
    kCreateFile,
};

// The PROXY_ERR_* status code of `result`.
int StatusCode(Result result) noexcept;

// The C functions that answer 0 or -1.
inline int ZeroOrMinusOne(Result result) noexcept {
    return result == Result::kOk ? 0 : -1;
}

}  // namespace velk

#endif
