// SPDX-License-Identifier: MIT
// Replacements of the file system calls that the library makes, for the
// failing-call tests: while armed they count the calls and make the Nth fail
// with a chosen error, as a failing disk, a full one or a signal would.
// Outside the tests' own calls nothing changes: unarmed, each goes straight
// to the kernel.
#ifndef VELKPROXY_TESTS_FAILING_CALLS_H
#define VELKPROXY_TESTS_FAILING_CALLS_H

#include <string>
#include <vector>

namespace failing_calls {

// Arms the calls: call number `n` (counted from 1 after this call, among the
// calls that can fail with `error`) fails with it; 0 fails none and only
// counts.  EINTR is counted only on the calls where a signal can cut one.
void FailAt(long n, int error);
// Disarms them; the names of the calls made while armed, in order, among
// those that were counted.
std::vector<std::string> Disarm();

}  // namespace failing_calls

#endif
