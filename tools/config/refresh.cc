// SPDX-License-Identifier: MIT
// refresh: the library's cache rebuilt from the configuration.
#include "cli/output.h"
#include "cli/verbs.h"
#include "config/check.h"
#include "velkproxy.h"

namespace velkcli {
namespace {

int RunRefresh(const Args &) {
    int status = ConfCacheUpdate();
    if (status != PROXY_ERR_NONE)
        Say("refresh: cannot rebuild the cache: %s", VELKProxyStrError(status));
    // A hand edit is what a refresh follows, and what check looks at.
    WarnAboutLines("refresh");
    return status == PROXY_ERR_NONE ? kExitOk : kExitFailed;
}

}  // namespace

const Verb kRefreshVerb = {
    "refresh",
    "refresh",
    "Rebuilds the library's cache from /etc/proxy.conf, so that a change made\n"
    "to the file by hand is seen by every program.  A failure prints the status\n"
    "message and exits with status 1.  The lines that check reports are warned\n"
    "of on standard error; they do not change the exit status.\n",
    {},
    Operands::kNone,
    true,
    RunRefresh,
};

}  // namespace velkcli
