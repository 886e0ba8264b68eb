// SPDX-License-Identifier: MIT
// velk-sandbox COMMAND [ARG...]: runs a command inside the test sandbox.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "sandbox.h"

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: velk-sandbox COMMAND [ARG...]\n");
        return 2;
    }
    std::string error;
    if (!sandbox::Enter(&error)) {
        std::fprintf(stderr, "cannot enter the test sandbox: %s\n", error.c_str());
        return 2;
    }
    ::execvp(argv[1], argv + 1);
    std::perror(argv[1]);
    return 127;
}
