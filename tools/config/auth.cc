// SPDX-License-Identifier: MIT
// auth: the proxy credential, when the proxy wants one.
#include <string>

#include "cli/output.h"
#include "cli/reads.h"
#include "cli/verbs.h"

namespace velkcli {
namespace {

int RunAuth(const Args &) {
    std::string credential;
    if (!CredentialText("auth", credential)) return kExitFailed;
    if (!credential.empty()) Answer(credential);
    return kExitOk;
}

}  // namespace

const Verb kAuthVerb = {
    "auth",
    "auth",
    "Prints the proxy credential, USER:PASSWORD, when the proxy and\n"
    "authentication are switched on; nothing otherwise.\n",
    {},
    Operands::kNone,
    true,
    RunAuth,
};

}  // namespace velkcli
