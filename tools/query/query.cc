// SPDX-License-Identifier: MIT
// The questions that client programs ask: url, host and interfaces.
#include <net/if.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "cli/fd_and_records.h"
#include "cli/json.h"
#include "cli/output.h"
#include "cli/reads.h"
#include "cli/verbs.h"
#include "config/key_list.h"
#include "query/interface_list.h"
#include "query/query.h"

namespace velkcli {
namespace {

// Why the bypass decision just answered -1, as the library's status says.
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

}  // namespace

Outcome DecideUrl(const char *url, bool with_credential) {
    // A route is printed only when set would take every value in it.
    if (std::optional<std::string> why = RouteValueProblem()) return {std::nullopt, *why};
    // One call: the decision, the proxy and the credential of one version
    // of the configuration.
    std::string route;
    if (RouteText(url, route) < 0) {
        switch (VELKProxyLastStatus()) {
            case PROXY_ERR_PARAM:
                return {std::nullopt,
                        "its host is no name and no address, or the proxy's port is not 1 to "
                        "65535"};
            case PROXY_ERR_CONF_UNREAD:
                return {std::nullopt, std::string("cannot read ") + kConfigurationPath};
            case PROXY_ERR_NO_STORAGE:
                return {std::nullopt, "out of memory"};
            default:
                return {std::nullopt, DecisionFailure()};
        }
    }
    return {with_credential ? route : WithoutCredential(route), {}};
}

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

Outcome DecideHost(const char *host) {
    switch (VELKProxyIsNeedProxy(host)) {
        case 1:
            return {"proxy", {}};
        case 0:
            return {"bypass", {}};
        default:
            return {std::nullopt, DecisionFailure()};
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

int AnswerUrl(const char *url, bool json, bool with_credential) {
    return Report(url, DecideUrl(url, with_credential), json, "url", "proxy") ? kExitOk
                                                                              : kExitFailed;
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

// Answers each operand, or each line of standard input when there is none;
// the exit status is the worst answer's.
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

int RunUrl(const Args &args) {
    return AnswerEach(args, AnswerUrl);
}

int RunHost(const Args &args) {
    return AnswerEach(args, AnswerHost);
}

int RunInterfaces(const Args &args) {
    bool json = args.Has("--json");
    int mode = IFLIST_NO_SLAVE;
    if (const std::string *name = args.Value("--mode")) {
        if (*name == "no-master")
            mode = IFLIST_NO_MASTER;
        else if (*name == "no-slave")
            mode = IFLIST_NO_SLAVE;
        else if (*name == "all")
            mode = IFLIST_ALL;
        else {
            Say("interfaces: unknown mode '%s' (no-master, no-slave or all)", name->c_str());
            return kExitUsage;
        }
    }
    InterfaceInfo list[kMaxInterfaces];
    std::memset(list, 0, sizeof list);
    int count = GetInterfaceInfo(list, kMaxInterfaces, mode);
    if (count < 0) {
        Say("interfaces: cannot list the network interfaces");
        return kExitFailed;
    }
    for (int i = 0; i < count; ++i) {
        const InterfaceInfo &rec = list[i];
        char mac[18];
        std::snprintf(mac, sizeof mac, "%02x:%02x:%02x:%02x:%02x:%02x", rec.hwAddr[0],
                      rec.hwAddr[1], rec.hwAddr[2], rec.hwAddr[3], rec.hwAddr[4], rec.hwAddr[5]);
        std::string addr = Field(rec.szAddr, sizeof rec.szAddr);
        std::string mask = Field(rec.szNetmask, sizeof rec.szNetmask);
        std::string name = Field(rec.szName, sizeof rec.szName);
        bool running = rec.linkStatus != 0;
        if (json) {
            auto none_if_empty = [](const std::string &text) {
                return text.empty() ? std::nullopt : std::optional<std::string>(text);
            };
            Answer(JsonObject()
                       .Text("name", name)
                       .Text("hwaddr", mac)
                       .Maybe("address", none_if_empty(addr))
                       .Maybe("netmask", none_if_empty(mask))
                       .Bool("running", running)
                       .Done());
        } else {
            Answer(name + ' ' + mac + ' ' + (addr.empty() ? "-" : addr) + ' ' +
                   (mask.empty() ? "-" : mask) + ' ' + (running ? "running" : "not-running"));
        }
    }
    return kExitOk;
}

constexpr OptionDef kInterfacesOptions[] = {{"--mode", true}, {"--json", false}};
constexpr OptionDef kQueryOptions[] = {{"--json", false}};
constexpr OptionDef kUrlOptions[] = {{"--json", false}, {"--with-credential", false}};

}  // namespace

const Verb kUrlVerb = {
    "url",
    "url [--json] [--with-credential] [URL...]",
    "For each URL, or each line of standard input when none is given, prints\n"
    "direct:// when it is reached without a proxy, or http://HOST:PORT of the\n"
    "proxy to use (an IPv6 host in brackets).  With the proxy switched off, or\n"
    "without a proxy host for the URL's type, the answer is direct://.\n"
    "--with-credential: http://USER:PASSWORD@HOST:PORT while authentication is\n"
    "on, both percent-encoded, from the same reading of the configuration.  A URL\n"
    "that cannot be decided, or a proxy whose values set would refuse, gives an\n"
    "empty line and a message on standard error; the exit status is then 1.\n"
    "--json: one object a line, {\"url\":...,\"proxy\":...,\"error\":...}.\n",
    kUrlOptions,
    Operands::kAny,
    true,
    RunUrl,
};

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
    kQueryOptions,
    Operands::kAny,
    true,
    RunHost,
};

const Verb kInterfacesVerb = {
    "interfaces",
    "interfaces [--json] [--mode no-master|no-slave|all]",
    "Prints the usable network interfaces, one a line: name, hardware address,\n"
    "IPv4 address, netmask (- when none) and running or not-running.  The mode\n"
    "(default no-slave, the bypass decision's own) leaves out bonding masters,\n"
    "bonding slaves, or neither.  --json: one object a line, {\"name\":...,\n"
    "\"hwaddr\":...,\"address\":...,\"netmask\":...,\"running\":...}.\n",
    kInterfacesOptions,
    Operands::kNone,
    false,
    RunInterfaces,
};

}  // namespace velkcli
