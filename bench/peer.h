// SPDX-License-Identifier: MIT
// The comparison library of the URL figures, libproxy, when it is installed.
// It runs in a process of its own that stays on the machine's own /etc (the
// sandbox's overlay would cost it reads that a user never pays) and joins
// the benchmark's network namespace; each of its calls is timed there.
#ifndef VELKPROXY_BENCH_PEER_H
#define VELKPROXY_BENCH_PEER_H

#include <chrono>

namespace peer {

// Starts the peer's process, before the benchmark enters the sandbox: it
// loads libproxy.so.1 and makes its factory, with the same proxies and the
// private ranges as no_proxy in its environment.  False, with no process
// left, when libproxy is not installed.
bool Start();
// Moves the peer into this process's network namespace, once the sandbox
// is entered.  False when that fails; the peer is then stopped.
bool Join();
// One call of libproxy's for `url` (at most 63 bytes), its list of proxies
// released, as long as it took in the peer's process; negative when the
// peer is gone.
std::chrono::nanoseconds Time(const char *url);

}  // namespace peer

#endif
