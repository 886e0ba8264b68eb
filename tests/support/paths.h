// SPDX-License-Identifier: MIT
// The files that the library reads and writes, as its callers know them:
// one list for the tests and the benchmarks.  Written out here rather than
// taken from the library, so that a path that moved fails a test.
#ifndef VELKPROXY_TESTS_PATHS_H
#define VELKPROXY_TESTS_PATHS_H

inline constexpr char kConf[] = "/etc/proxy.conf";
inline constexpr char kConfNew[] = "/etc/proxy.conf_NEW";
inline constexpr char kLock[] = "/etc/proxy.conf.lock";
inline constexpr char kCache[] = "/tmp/velkproxy.conf";
inline constexpr char kCopyProgram[] = "/bin/cp";

#endif
