// SPDX-License-Identifier: MIT
// host: the bypass decision for each host name or address.
#include <optional>
#include <string>
#include <string_view>

#include "cli/decision_handle.h"
#include "cli/output.h"
#include "cli/reads.h"
#include "cli/verbs.h"
#include "query/answers.h"
#include "velkproxy.h"

namespace velkcli {
namespace {

// True for a text that begins, after the blanks that ParseUrl skips, with a
// scheme and "://": a URL, whose host part the bypass decision would take
// as a name.
bool LooksLikeUrl(std::string_view text) {
    std::size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) return false;
    text.remove_prefix(start);
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (text.empty() || !letter(text[0])) return false;
    std::size_t i = 1;
    while (i < text.size() && (letter(text[i]) || (text[i] >= '0' && text[i] <= '9') ||
                               text[i] == '+' || text[i] == '-' || text[i] == '.'))
        ++i;
    return text.substr(i).starts_with("://");
}

// What is wrong with a host that the decision refused as no name and no
// address, by the value rules' words for a proxy host ("holds a port").
std::string HostFault(const char *host) {
    std::string words;
    const std::string prefix = std::string("http_host: '") + host + "' ";
    if (CheckedValue("http_host", host, words) == 1 && words.starts_with(prefix))
        return "is no name and no address: it " + words.substr(prefix.size());
    return "is no name and no address";
}

Outcome DecideHost(const char *host) {
    switch (NeedsProxy(host)) {
        case 1:
            return {"proxy", {}};
        case 0:
            return {"bypass", {}};
        default:
            if (VELKProxyLastStatus() == PROXY_ERR_PARAM) return {std::nullopt, HostFault(host)};
            return {std::nullopt, DecisionFailure()};
    }
}

// A URL is refused as wrong usage rather than answered for its host: the
// decision for a host ignores the proxy switch, so its answer is no URL's
// route, and url gives that.
int AnswerHost(const char *host, bool json, bool) {
    if (LooksLikeUrl(host)) {
        Report(host, {std::nullopt, "is a URL, not a host; velkproxy url answers for a URL"}, json,
               "host", "decision");
        return kExitUsage;
    }
    return Report(host, DecideHost(host), json, "host", "decision") ? kExitOk : kExitFailed;
}

int RunHost(const Args &args) {
    return AnswerEach(args, AnswerHost);
}

constexpr OptionDef kHostOptions[] = {{"--json", false}};

}  // namespace

const Verb kHostVerb = {
    "host",
    "host [--json] [HOST...]",
    "For each host name or address, or each line of standard input when none is\n"
    "given, prints the bypass decision: proxy or bypass.  A host that cannot be\n"
    "decided gives an empty line and a message on standard error; the exit\n"
    "status is then 1.  The decision does not look at the proxy switch.  A URL\n"
    "(a scheme and ://) is no host: an empty line, a message, and the exit\n"
    "status 2; velkproxy url answers for it.\n"
    "--json: one object a line, {\"host\":...,\"decision\":...,\"error\":...}.\n",
    kHostOptions,
    Operands::kAny,
    true,
    RunHost,
};

}  // namespace velkcli
