// SPDX-License-Identifier: MIT
// main() of every test binary: enter the sandbox first, then run the tests.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "sandbox.h"

int main(int argc, char **argv) {
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--gtest_list_tests", 18) == 0) listing = true;
    if (!listing) {
        std::string error;
        if (!sandbox::Enter(&error)) {
            std::fprintf(stderr, "cannot enter the test sandbox: %s\n", error.c_str());
            return 2;
        }
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
