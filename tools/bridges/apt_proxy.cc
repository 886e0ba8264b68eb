// SPDX-License-Identifier: MIT
// apt-proxy: the answer of apt's Acquire::http::Proxy-Auto-Detect program for
// one URL, so that apt follows the bypass decision.
#include <string>

#include "cli/output.h"
#include "cli/reads.h"
#include "cli/verbs.h"
#include "query/url.h"

namespace velkcli {
namespace {

#ifndef VELKPROXY_APT_CLOSED_PROXY
#error "the build defines VELKPROXY_APT_CLOSED_PROXY, the answer that fails apt's download"
#endif

// apt reads the first line of the answer into a buffer of 512 bytes; a
// longer line would reach it cut short.
constexpr std::size_t kAptLineMax = 511;

// apt ignores the answer of a program that exits with another status than
// 0 and then fetches directly.  So a URL that cannot be decided is answered
// with a proxy on a privileged port of loopback, where nothing listens:
// apt's download fails and nothing leaves the machine.
int FailClosed(const char *url, const std::string &why) {
    Say("apt-proxy: %s: %s; answered %s so that apt fetches nothing", url, why.c_str(),
        VELKPROXY_APT_CLOSED_PROXY);
    Answer(VELKPROXY_APT_CLOSED_PROXY);
    return kExitOk;
}

int RunAptProxy(const Args &args) {
    if (args.operands.size() != 1) {
        Say("apt-proxy takes one URL; try velkproxy apt-proxy --help");
        return kExitUsage;
    }
    const char *url = args.operands[0];
    std::string unreadable;
    if (!ConfigurationReadable(unreadable)) return FailClosed(url, unreadable);
    Outcome outcome = DecideUrl(url, true);
    if (!outcome.answer) return FailClosed(url, outcome.error);
    if (*outcome.answer == "direct://") {
        Answer("DIRECT");
        return kExitOk;
    }
    if (outcome.answer->size() > kAptLineMax)
        return FailClosed(url, "the proxy URL is longer than the " + std::to_string(kAptLineMax) +
                                   " bytes that apt reads");
    Answer(*outcome.answer);
    return kExitOk;
}

}  // namespace

const Verb kAptProxyVerb = {
    "apt-proxy",
    "apt-proxy URL",
    "Prints what apt's Acquire::http::Proxy-Auto-Detect program answers for URL:\n"
    "DIRECT, or http://HOST:PORT of the proxy, with USER:PASSWORD@ (percent-\n"
    "encoded) when the proxy wants a credential.  When it cannot decide (the\n"
    "configuration unreadable, the interfaces not listed, a value of the proxy\n"
    "that set refuses, an answer longer than apt reads) it prints a proxy that\n"
    "cannot connect,\n"
    "\n    " VELKPROXY_APT_CLOSED_PROXY
    "\n\nwith the reason on standard error, and exits with status 0: apt uses\n"
    "no other answer, and so fails the download instead of fetching directly.\n",
    {},
    Operands::kSome,
    false,
    RunAptProxy,
};

}  // namespace velkcli
