// Runs iproute2's ip(8) for tests that build real interfaces.
#ifndef VELKPROXY_TESTS_RUN_IP_H
#define VELKPROXY_TESTS_RUN_IP_H

#include <cstdio>
#include <initializer_list>
#include <string>

#include <gtest/gtest.h>

namespace test_ip {

// Runs `program ARGS`; a failure carries the command's output.
inline ::testing::AssertionResult Run(const std::string &program, const std::string &args) {
    std::string command = program + " " + args + " 2>&1";
    FILE *pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return ::testing::AssertionFailure() << "popen: " << command;
    std::string output;
    char buf[256];
    while (std::fgets(buf, sizeof buf, pipe) != nullptr) output += buf;
    int status = ::pclose(pipe);
    if (status == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "ip " << args << ": status " << status << ": " << output;
}

// Runs each command in turn, stopping at the first failure.
inline ::testing::AssertionResult RunAll(const std::string &program,
                                         std::initializer_list<std::string> commands) {
    for (const auto &args : commands) {
        auto result = Run(program, args);
        if (!result) return result;
    }
    return ::testing::AssertionSuccess();
}

}  // namespace test_ip

#endif
