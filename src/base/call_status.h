// SPDX-License-Identifier: MIT
// Why the calling thread's last call failed, in the manner of errno: each
// exported function that can fail starts its call with PROXY_ERR_NONE and
// notes the reason on the way to its failure answer.
#ifndef VELKPROXY_BASE_CALL_STATUS_H
#define VELKPROXY_BASE_CALL_STATUS_H

#include <pthread.h>

#include <cstddef>

#include "base/result.h"
#include "velkproxy.h"

namespace velk {

// PROXY_ERR_NONE for the call that begins now.
void BeginCall() noexcept;

// Holds the thread's cancellation off until the scope ends.  The resolver,
// the reads and the waits are cancellation points, and the unwind of a
// cancellation cannot cross a noexcept boundary: it would end the program.
// A cancellation asked for meanwhile is acted on at the caller's next
// cancellation point.
class CancelHold {
public:
    CancelHold() noexcept { ::pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old_state_); }
    ~CancelHold() {
        int ignored;
        ::pthread_setcancelstate(old_state_, &ignored);
    }
    CancelHold(const CancelHold &) = delete;
    CancelHold &operator=(const CancelHold &) = delete;

private:
    int old_state_ = PTHREAD_CANCEL_ENABLE;
};

// Begins an exported function's call, its cancellation held off until it
// returns.
class CallScope {
public:
    CallScope() noexcept { BeginCall(); }
    CallScope(const CallScope &) = delete;
    CallScope &operator=(const CallScope &) = delete;

private:
    CancelHold hold_;
};

// The reason of the current call; a later one replaces it, so that a
// failure's reason replaces the note of an answer made of the defaults.
void NoteStatus(int code) noexcept;

// A text that needs `need` bytes (its NUL included) did not fit.
void NoteTooSmall(std::size_t need) noexcept;

// Notes `result`'s reason when it failed: kNoMemory as PROXY_ERR_NO_STORAGE,
// kFailed as `failed`, the others as their status codes.  Answers `result`.
Result NoteResult(Result result, int failed) noexcept;

// The answers of a failing call.
inline int FailWith(int code) noexcept {
    NoteStatus(code);
    return -1;
}
template <typename T>
T *NullWith(int code) noexcept {
    NoteStatus(code);
    return nullptr;
}

}  // namespace velk

#endif
