// SPDX-License-Identifier: MIT
// What url and host share: one answer's outcome, why a decision failed, and
// the answer lines, plain or JSON, one per operand or line of standard input.
#ifndef VELKPROXY_TOOLS_ANSWERS_H
#define VELKPROXY_TOOLS_ANSWERS_H

#include <optional>
#include <string>

#include "cli/verbs.h"

namespace velkcli {

// One answer of url or host: its text, or why there is none.
struct Outcome {
    std::optional<std::string> answer;
    std::string error;
};

// Why the bypass decision just answered -1, as the library's status says.
std::string DecisionFailure();

// Prints the answer to `question` (a message too when there is none); true
// when there was one.
bool Report(const char *question, const Outcome &outcome, bool json, const char *question_name,
            const char *answer_name);

// Answers each operand, or each line of standard input when there is none;
// the exit status is the worst answer's.
int AnswerEach(const Args &args, int (*answer)(const char *, bool, bool));

}  // namespace velkcli

#endif
