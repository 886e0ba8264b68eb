// apt-proxy: the answer of apt's Acquire::http::Proxy-Auto-Detect program for
// one URL, so that apt follows the bypass decision.
#include <string>
#include <vector>

#include "cli_text.h"
#include "command.h"
#include "query.h"
#include "verbs.h"

namespace velkcli {
namespace {

// apt reads the first line of the answer into a buffer of 512 bytes; a
// longer line would reach it cut short.
constexpr std::size_t kAptLineMax = 511;

int RunAptProxy(const Args &args) {
    if (args.operands.size() != 1) {
        Say("apt-proxy takes one URL; try velkproxy apt-proxy --help");
        return kExitUsage;
    }
    const char *url = args.operands[0];
    std::string credential;
    if (!CredentialText("apt-proxy", credential)) return kExitFailed;
    Outcome outcome = DecideUrl(url, credential.empty() ? std::string() : Userinfo(credential));
    if (!outcome.answer) {
        // Nothing on standard output: apt then fails the download rather
        // than choose a route of its own.
        Say("apt-proxy: %s: %s", url, outcome.error.c_str());
        return kExitFailed;
    }
    if (*outcome.answer == "direct://") {
        Answer("DIRECT");
        return kExitOk;
    }
    std::string_view host_port = *outcome.answer;
    host_port.remove_prefix(host_port.rfind('@') == std::string_view::npos
                                ? std::string_view("http://").size()
                                : host_port.rfind('@') + 1);
    if (!PlainAddress(host_port)) {
        Say("apt-proxy: the proxy's host or port holds a character that a URL cannot");
        return kExitFailed;
    }
    if (outcome.answer->size() > kAptLineMax) {
        Say("apt-proxy: the proxy URL is longer than the %zu bytes that apt reads", kAptLineMax);
        return kExitFailed;
    }
    Answer(*outcome.answer);
    return kExitOk;
}

}  // namespace

const Verb kAptProxyVerb = {
    "apt-proxy",
    "apt-proxy URL",
    "Prints what apt's Acquire::http::Proxy-Auto-Detect program answers for URL:\n"
    "DIRECT, or http://HOST:PORT of the proxy, with USER:PASSWORD@ (percent-\n"
    "encoded) when the proxy wants a credential.  A URL that cannot be decided\n"
    "prints nothing and exits with status 1, so that apt fails the download.\n",
    {},
    Operands::kSome,
    true,
    RunAptProxy,
};

}  // namespace velkcli
