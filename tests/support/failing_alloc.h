// SPDX-License-Identifier: MIT
// A replacement of the C allocator for the allocation-failure tests: it
// counts live blocks and fails the Nth allocation (and, when asked, every
// one after it) while armed.
#ifndef VELKPROXY_TESTS_FAILING_ALLOC_H
#define VELKPROXY_TESTS_FAILING_ALLOC_H

#include <cstddef>

#include <gtest/gtest.h>

namespace failing_alloc {

// Arms the allocator: allocation number `n` (counted from 1 after this
// call) fails, and so does every later one when `sticky`.
void FailAt(long n, bool sticky);
// Disarms it; returns how many allocations were made while it was armed.
long Disarm();
// Blocks allocated and not yet freed, over the whole process.
long LiveBlocks();

// Runs `call` with allocation 1, 2, ... failing in turn (once, or from then
// on when `sticky`) until a run makes no failing allocation.  `prepare` runs
// before each run and `check(n, made)` after it, both disarmed; `made` is
// how many allocations run `n` made, so that its failure was reached when
// `made >= n`.  The blocks alive after `check` must be those alive before
// the run.  `call` must do nothing but call the code under test: the
// test's own allocations would fail too.  Returns the number of runs.
template <class Prepare, class Call, class Check>
long ForEachFailure(bool sticky, Prepare &&prepare, Call &&call, Check &&check) {
    constexpr long kMaxRuns = 100000;
    // GoogleTest keeps the storage of its trace stack once used: used here
    // first, a SCOPED_TRACE in `check` counts as no leak.
    { SCOPED_TRACE("failing allocations"); }
    for (long n = 1; n <= kMaxRuns; ++n) {
        prepare();
        const long live = LiveBlocks();
        FailAt(n, sticky);
        call();
        const long made = Disarm();
        check(n, made);
        EXPECT_EQ(LiveBlocks(), live) << "a leak with allocation " << n << " failing";
        if (made < n) return n;
    }
    ADD_FAILURE() << "every one of " << kMaxRuns << " runs reached its failing allocation";
    return kMaxRuns;
}

// For runs that need no preparation.
inline void NoPreparation() {}

}  // namespace failing_alloc

#endif
