// SPDX-License-Identifier: MIT
#include "cli/output.h"

#include <cstdarg>
#include <cstdio>

#include "velkproxy.h"

namespace velkcli {

void Say(const char *format, ...) {
    std::fputs("velkproxy: ", stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
}

void Answer(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
}

const char *NoMemory() {
    return VELKProxyStrError(PROXY_ERR_ALLOC);
}

}  // namespace velkcli
