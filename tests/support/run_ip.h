// SPDX-License-Identifier: MIT
// iproute2's ip(8), and the kernel's view of an interface, for the tests and
// benchmarks that build real interfaces.
#ifndef VELKPROXY_TESTS_RUN_IP_H
#define VELKPROXY_TESTS_RUN_IP_H

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "run.h"

namespace test_ip {

// VELKPROXY_TEST_IP when set (the test machine holds iproute2's ip apart
// from busybox's), else the first of the usual places, whatever PATH says.
inline std::string Program() {
    if (const char *ip = std::getenv("VELKPROXY_TEST_IP")) return ip;
    for (const char *path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
        if (::access(path, X_OK) == 0) return path;
    return "ip";
}

// Runs `ip ARGS`, the words split at blanks, with `input` on its standard
// input; a failure carries what the command printed.
inline ::testing::AssertionResult Run(const std::string &args, const std::string &input = "") {
    std::vector<std::string> argv = {Program()};
    std::istringstream words(args);
    for (std::string word; words >> word;) argv.push_back(word);
    runner::Result result = runner::Run(argv, input);
    if (result.status == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "ip " << args << ": " << result;
}

// Runs each command in turn, stopping at the first failure.
inline ::testing::AssertionResult RunAll(std::initializer_list<std::string> commands) {
    for (const auto &args : commands) {
        auto result = Run(args);
        if (!result) return result;
    }
    return ::testing::AssertionSuccess();
}

// Runs `commands`, one a line, in one ip process.
inline ::testing::AssertionResult Batch(const std::string &commands) {
    return Run("-b -", commands);
}

// The interface's flag word as the kernel gives it, sign-extended, asked
// through a socket of this thread's network namespace (a sysfs mounted
// earlier may show another one); nullopt when the request fails.
inline std::optional<int> Flags(const std::string &name) {
    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return std::nullopt;
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, name.c_str(), IFNAMSIZ - 1);
    int rc = ::ioctl(s, SIOCGIFFLAGS, &ifr);
    ::close(s);
    if (rc != 0) return std::nullopt;
    return static_cast<short>(ifr.ifr_flags);
}

// Waits until each interface runs: carrier comes a moment after both ends
// of a link are up.
inline ::testing::AssertionResult WaitRunning(const std::vector<std::string> &names) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (const auto &name : names) {
        for (;;) {
            std::optional<int> flags = Flags(name);
            if (flags && (*flags & IFF_RUNNING) != 0) break;
            if (std::chrono::steady_clock::now() > deadline)
                return ::testing::AssertionFailure() << name << " does not run";
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    return ::testing::AssertionSuccess();
}

}  // namespace test_ip

#endif
