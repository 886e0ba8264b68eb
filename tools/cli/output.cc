// SPDX-License-Identifier: MIT
#include "cli/output.h"

#include <cstdarg>
#include <cstdio>

#include "velkproxy.h"

namespace velkcli {

namespace {

bool g_flush_before_messages = false;

}  // namespace

void FlushAnswersBeforeMessages() {
    g_flush_before_messages = true;
}

void Say(const char *format, ...) {
    if (g_flush_before_messages) std::fflush(stdout);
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
