// SPDX-License-Identifier: MIT
// env: the proxy variables printed for a shell or for systemd.
#include <cstdio>
#include <optional>
#include <string>

#include "bridges/export.h"
#include "bridges/relay_env.h"
#include "cli/output.h"
#include "cli/reads.h"
#include "cli/verbs.h"

namespace velkcli {
namespace {

// Works out the complete set of variables before it writes any: each error path returns ahead of
// the single fputs, so an eval of the output gets the whole set or no lines at all.
int RunEnv(const Args &args) {
    const std::string *format_name = args.Value("--format");
    // When format_name is null, the default "shell" is parsed, which succeeds; the error branch
    // can therefore dereference format_name.
    std::optional<EnvFormat> format = ParseEnvFormat(format_name ? *format_name : "shell");
    if (!format) {
        Say("env: --format takes shell or systemd, not '%s'", format_name->c_str());
        return kExitUsage;
    }
    Exports values;
    if (args.Has("--relay")) {
        // The relay holds the credential so that no client has to.
        if (args.Has("--with-credential")) {
            Say("env: --relay gives no credential; --with-credential is for the proxy's own "
                "variables");
            return kExitUsage;
        }
        std::optional<std::string> address = RelayAddress("env", *args.Value("--relay"));
        if (!address) return kExitUsage;
        values = RelayExports(*address);
    } else if (!ConfigurationReadable("env") ||
               !ProxyExports("env", args.Has("--with-credential"), values)) {
        // ProxyExports runs only once ConfigurationReadable has passed. It gets no
        // wants_credential pointer here, so a credential left out of the URLs leads to a message,
        // which alone does not make it fail.
        return kExitFailed;
    }
    // With neither an http nor an https proxy, ProxyExports leaves no_proxy empty too, and the
    // shell format then prints eight unset lines, so that eval also clears values set earlier.
    std::fputs(EnvText(values, *format).c_str(), stdout);
    return kExitOk;
}

constexpr OptionDef kEnvOptions[] = {
    {"--with-credential", false}, {"--format", true}, {"--relay", false, true}};

}  // namespace

// The formats are spelled out in this text, in RunEnv's message and in ParseEnvFormat; a new one
// has to be added to all three.
const Verb kEnvVerb = {
    "env",
    "env [--format=shell|systemd] [--with-credential | --relay [ADDR:PORT]]",
    "Prints the proxy variables in both cases, for a POSIX shell (shell, the\n"
    "default):\n"
    "  eval \"$(velkproxy env)\"\n"
    "or as KEY=VALUE lines for systemd's EnvironmentFile= and environment.d\n"
    "(systemd).  http_proxy, https_proxy and no_proxy are set when they have a\n"
    "value and unset (systemd: empty) otherwise; all_proxy never has one.\n"
    "no_proxy holds localhost, 127.0.0.1, ::1, [::1], the private ranges and\n"
    "the subnets of the running interfaces when bypass is on, the entries of\n"
    "the configuration's no_proxy list in any case (a name as .NAME, an IPv6\n"
    "address also in brackets; * alone as *), and the names of /etc/hosts that\n"
    "are reached directly.  The credential is put into the URLs only with\n"
    "--with-credential.  With --relay both proxies are the local relay at\n"
    "ADDR:PORT (127.0.0.1:3129 by default), no_proxy is localhost,127.0.0.1 and\n"
    "no credential is given; the configuration is not read.\n",
    kEnvOptions,
    Operands::kNone,
    false,
    RunEnv,
};

}  // namespace velkcli
