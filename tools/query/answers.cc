// SPDX-License-Identifier: MIT
// What url and host share: why a decision failed, and one answer line per
// operand or per line of standard input.
#include <sys/types.h>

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
    char *line = nullptr;
    std::size_t capacity = 0;
    ssize_t length;
    while ((length = ::getline(&line, &capacity, stdin)) >= 0) {
        if (length > 0 && line[length - 1] == '\n') line[--length] = '\0';
        if (length > 0 && line[length - 1] == '\r') line[--length] = '\0';
        if (length == 0) continue;
        take(line);
        // A script may wait for each answer before it writes the next line.
        std::fflush(stdout);
    }
    if (std::ferror(stdin)) {
        Say("cannot read standard input: %s", std::strerror(errno));
        status = std::max(status, kExitFailed);
    }
    std::free(line);
    return status;
}

}  // namespace velkcli
