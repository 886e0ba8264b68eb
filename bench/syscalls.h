// SPDX-License-Identifier: MIT
// Counts the system calls that a call makes, through ptrace in a child.
#ifndef VELKPROXY_BENCH_SYSCALLS_H
#define VELKPROXY_BENCH_SYSCALLS_H

#include <functional>

namespace syscalls {

// The system calls that `call` makes in a forked child after one call to
// warm up; -1 when they cannot be counted.
long Count(const std::function<void()> &call);

}  // namespace syscalls

#endif
