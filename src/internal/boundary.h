// The edge between the C ABI and the C++ inside: nothing thrown may cross it.
#ifndef VELKPROXY_INTERNAL_BOUNDARY_H
#define VELKPROXY_INTERNAL_BOUNDARY_H

#include <utility>

namespace velk {

// Runs `body` and turns any exception (in practice std::bad_alloc) into the
// function's failure result.
template <class R, class F>
R Guard(R failure, F &&body) noexcept {
    try {
        return std::forward<F>(body)();
    } catch (...) {
        return failure;
    }
}

}  // namespace velk

#endif
