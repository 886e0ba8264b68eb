// SPDX-License-Identifier: MIT
#include "base/call_status.h"

#include <climits>

namespace velk {
namespace {

struct CallStatus {
    int code = PROXY_ERR_NONE;
    std::size_t need = 0;
};

// One per thread: calls in other threads never see it.  In the static TLS
// block, also when the library is loaded with dlopen: a block made lazily
// on a thread's first use is allocated, and glibc aborts when that fails.
[[gnu::tls_model("initial-exec")]] thread_local CallStatus current;

}  // namespace

void BeginCall() noexcept {
    current = CallStatus{};
}

void NoteStatus(int code) noexcept {
    current.code = code;
    current.need = 0;
}

void NoteTooSmall(std::size_t need) noexcept {
    current.code = PROXY_ERR_BUFFER_SIZE;
    current.need = need;
}

Result NoteResult(Result result, int failed) noexcept {
    if (result == Result::kFailed)
        NoteStatus(failed);
    else if (result != Result::kOk)
        NoteStatus(StatusCode(result));
    return result;
}

}  // namespace velk

extern "C" VELKPROXY_API int VELKProxyLastStatus(void) noexcept {
    return velk::current.code;
}

extern "C" VELKPROXY_API int VELKProxyLastNeed(void) noexcept {
    if (velk::current.code != PROXY_ERR_BUFFER_SIZE) return 0;
    return velk::current.need > static_cast<std::size_t>(INT_MAX)
               ? INT_MAX
               : static_cast<int>(velk::current.need);
}
