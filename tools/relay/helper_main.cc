// SPDX-License-Identifier: MIT
// velkproxy-relay-helper: the relay's Squid asks it about every request, a
// line each, and it answers each from the proxy library, afresh: nothing
// is kept from one request to the next.  Squid starts it as its own user.
#include <cstdio>
#include <iostream>
#include <new>
#include <string>

#include "relay/decision.h"

int main() {
    std::ios::sync_with_stdio(false);
    std::string line;
    try {
        while (std::getline(std::cin, line)) {
            std::string reply = velkrelay::Reply(line, velkrelay::AskLibrary);
            std::cout << reply << '\n' << std::flush;
        }
    } catch (const std::bad_alloc &) {
        // Squid takes a helper that is gone as no answer, and refuses.
        return 1;
    }
    return 0;
}
