// SPDX-License-Identifier: MIT
// What every verb says: exit statuses, messages on standard error and
// answer lines on standard output.
#ifndef VELKPROXY_TOOLS_OUTPUT_H
#define VELKPROXY_TOOLS_OUTPUT_H

#include <string_view>

namespace velkcli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// A message on standard error, after "velkproxy: " and before a line feed.
[[gnu::format(printf, 1, 2)]] void Say(const char *format, ...);

// One answer line on standard output.
void Answer(std::string_view line);
// From now on each message first sends the answers written before it, so
// that where both streams go to one place the message follows them.
void FlushAnswersBeforeMessages();

const char *NoMemory();

}  // namespace velkcli

#endif
