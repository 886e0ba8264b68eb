// SPDX-License-Identifier: MIT
// url: the route for each URL, and the decision for one URL that the verbs
// which hand it on to other programs take.
#include <string>

#include "cli/output.h"
#include "cli/reads.h"
#include "cli/verbs.h"
#include "query/answers.h"
#include "query/url.h"
#include "velkproxy.h"

namespace velkcli {

Outcome DecideUrl(const char *url, bool with_credential) {
    // One call: the decision, the proxy and the credential of one version
    // of the configuration.  The library gives no route that carries a value
    // set would refuse.
    std::string route;
    if (RouteText(url, route) < 0) {
        switch (VELKProxyLastStatus()) {
            case PROXY_ERR_PARAM:
                if (RouteRefused(url)) return {std::nullopt, RefusedRouteText()};
                return {std::nullopt, "its host is no name and no address"};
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

int AnswerUrl(const char *url, bool json, bool with_credential) {
    return Report(url, DecideUrl(url, with_credential), json, "url", "proxy") ? kExitOk
                                                                              : kExitFailed;
}

int RunUrl(const Args &args) {
    return AnswerEach(args, AnswerUrl);
}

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

}  // namespace velkcli
