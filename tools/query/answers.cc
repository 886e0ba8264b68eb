// SPDX-License-Identifier: MIT
// What url and host share: why a decision failed, and one answer line per
// operand or per line of standard input.
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli/json.h"
#include "cli/output.h"
#include "query/answers.h"
#include "velkproxy.h"

namespace velkcli {

// A name that does not resolve is no failure (it goes to the proxy), so
// what is left is the machine's own trouble.
std::string DecisionFailure() {
    switch (VELKProxyLastStatus()) {
        case PROXY_ERR_NO_HOST:
            return "there is no host to decide on";
        case PROXY_ERR_INTERFACES:
            return "cannot list the network interfaces";
        default:
            return "the bypass decision failed while resolving the name";
    }
}

// The plain answer is the line alone, empty when there is none; the JSON
// one names its question, in `question` and `answer` members.
bool Report(const char *question, const Outcome &outcome, bool json, const char *question_name,
            const char *answer_name) {
    if (!outcome.answer) Say("%s: %s", question, outcome.error.c_str());
    if (!json) {
        Answer(outcome.answer.value_or(""));
    } else {
        JsonObject object;
        object.Text(question_name, question).Maybe(answer_name, outcome.answer);
        if (outcome.answer)
            object.Null("error");
        else
            object.Text("error", outcome.error);
        Answer(object.Done());
    }
    return outcome.answer.has_value();
}

int AnswerEach(const Args &args, int (*answer)(const char *, bool, bool)) {
    bool json = args.Has("--json");
    bool with_credential = args.Has("--with-credential");
    int status = kExitOk;
    auto take = [&](const char *text) {
        status = std::max(status, answer(text, json, with_credential));
    };
    if (!args.operands.empty()) {
        for (const char *operand : args.operands) take(operand);
        return status;
    }
    // The lines are read from the descriptor itself, so that the answers
    // go out together whenever no line is left to answer: a script that
    // waits for each answer before it writes the next line still gets it,
    // and a file of many lines is not one write a line.  A message still
    // comes after the answers to the lines before its own, as when each
    // line's answer went out at once.
    FlushAnswersBeforeMessages();
    std::string input;
    std::size_t start = 0;
    char chunk[65536];
    // The end of the input, or a read error (its errno kept in
    // `read_error`): a last line without its newline is still answered.
    bool done = false;
    int read_error = 0;
    for (;;) {
        const std::size_t end = input.find('\n', start);
        if (end == std::string::npos) {
            input.erase(0, start);
            start = 0;
            if (done) break;
            std::fflush(stdout);
            const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
            if (got > 0) {
                input.append(chunk, static_cast<std::size_t>(got));
                continue;
            }
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) read_error = errno;
            done = true;
            if (!input.empty()) input.push_back('\n');
            continue;
        }
        std::size_t length = end - start;
        if (length > 0 && input[start + length - 1] == '\r') --length;
        input[start + length] = '\0';
        if (length > 0) take(input.c_str() + start);
        start = end + 1;
    }
    if (read_error != 0) {
        Say("cannot read standard input: %s", std::strerror(read_error));
        status = std::max(status, kExitFailed);
    }
    return status;
}

}  // namespace velkcli
