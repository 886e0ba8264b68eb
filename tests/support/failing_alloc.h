// A replacement of the C allocator for the allocation-failure tests: it
// counts live blocks and fails the Nth allocation (and, when asked, every
// one after it) while armed.
#ifndef VELKPROXY_TESTS_FAILING_ALLOC_H
#define VELKPROXY_TESTS_FAILING_ALLOC_H

#include <cstddef>

namespace failing_alloc {

// Arms the allocator: allocation number `n` (counted from 1 after this
// call) fails, and so does every later one when `sticky`.
void FailAt(long n, bool sticky);
// Disarms it; returns how many allocations were made while it was armed.
long Disarm();
// Blocks allocated and not yet freed, over the whole process.
long LiveBlocks();

// Runs `call` with allocation `n` failing (once, or from then on when
// `sticky`); true when the call made that many allocations, so that the
// failure was reached.  `call` must do nothing but call the code under test:
// the test's own allocations would fail too.
template <class Call>
bool RunFailing(long n, bool sticky, Call &&call) {
    FailAt(n, sticky);
    call();
    return Disarm() >= n;
}

// Runs `call` with allocation 1, 2, ... failing in turn (once, or from then
// on when `sticky`) until a run makes no failing allocation; `check` sees
// each run's number.  Returns the number of runs.
template <class Call, class Check>
long ForEachFailure(bool sticky, Call &&call, Check &&check) {
    for (long n = 1;; ++n) {
        FailAt(n, sticky);
        call();
        long made = Disarm();
        check(n);
        if (made < n) return n;
    }
}

}  // namespace failing_alloc

#endif
