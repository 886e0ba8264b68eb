// SPDX-License-Identifier: MIT
// A broken invariant ends the run the way a crash does, so that libFuzzer
// keeps the input that caused it.
#ifndef VELKPROXY_FUZZ_INVARIANT_H
#define VELKPROXY_FUZZ_INVARIANT_H

#include <cstdio>
#include <cstdlib>

#define FUZZ_REQUIRE(cond)                                                                    \
    do {                                                                                      \
        if (!(cond)) {                                                                        \
            std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                     \
        }                                                                                     \
    } while (0)

#endif
