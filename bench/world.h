// SPDX-License-Identifier: MIT
// What the benchmarks run against, inside the sandbox: the configuration,
// veth interfaces in the benchmark's own network namespace, and a caller's
// memory of 1 GiB.
#ifndef VELKPROXY_BENCH_WORLD_H
#define VELKPROXY_BENCH_WORLD_H

#include <cstddef>
#include <string>

namespace world {

// Writes /etc/proxy.conf and rebuilds the cache from it, when it is not
// already the configuration in force.  False when that fails.
bool UseConfig(const std::string &text);

// The small configuration: proxy, bypass and authentication on.
const std::string &SmallConfig();
// The same keys among 10,000 lines, and among 100,000.
const std::string &LargeConfig();
const std::string &HugeConfig();

// Makes `n` veth interfaces exist in this namespace, up, running and
// addressed (v<i> holds 198.18.<i>.1/24), their peers up in a namespace of their own (so that only
// one end of each pair is an interface here).  Only ever grows.  False with `error` set when it
// cannot.
bool UseInterfaces(int n, std::string *error);

// A network namespace of its own with the loopback and one veth pair up,
// v0 holding 198.18.0.1/24, kept by the descriptor answered; -1 with `error`
// set when it cannot be made.  Made once.
int SmallNamespace(std::string *error);

// 1 GiB of anonymous memory, every page touched, until Release.
class Ballast {
public:
    bool Take();
    void Release();

private:
    void *base_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace world

#endif
