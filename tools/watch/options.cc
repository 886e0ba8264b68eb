// SPDX-License-Identifier: MIT
// watch's options: the files to keep, their format and the command to run,
// and the verb's entry.
#include <optional>
#include <string>

#include "bridges/export.h"
#include "bridges/relay_env.h"
#include "cli/output.h"
#include "cli/verbs.h"
#include "watch/watch.h"

namespace velkcli {

// Turns the parsed arguments into the Options that Refresh works from, checking the format first,
// then the files, the relay and last that there is a file at all. An empty result means success; a
// value is the exit status to end with, and `out` may then be partly filled. The verb at the end
// ties the option table and the usage text to RunWatch, so a new option has to be added to all
// three places.
std::optional<int> ReadOptions(const Args &args, Options &out) {
    if (const std::string *name = args.Value("--env-format")) {
        std::optional<EnvFormat> format = ParseEnvFormat(*name);
        if (!format) {
            Say("watch: --env-format takes shell or systemd, not '%s'", name->c_str());
            return kExitUsage;
        }
        out.format = *format;
    }
    for (const auto &[name, value] : args.options) {
        // Left unset here: each branch below either sets it or skips the entry, so options that
        // name no file never reach the push.
        Kind kind;
        if (name == "--env")
            kind = Kind::kEnv;
        else if (name == "--credential-env")
            kind = Kind::kCredentialEnv;
        else if (name == "--pac")
            kind = Kind::kPac;
        else
            continue;
        if (value.empty()) {
            Say("watch: %s needs a file", name.c_str());
            return kExitUsage;
        }
        out.targets.push_back({kind, value});
    }
    // Only the pointer is kept, so the string it points to must outlive `out`. Null makes Refresh
    // run nothing.
    out.command = args.Value("--exec");
    if (args.Has("--relay")) {
        // Has is asked first because the result of Value is dereferenced.
        out.relay = RelayAddress("watch", *args.Value("--relay"));
        if (!out.relay) return kExitUsage;
    }
    // Reached with `watch --exec CMD` alone, for example: a command without a file is refused.
    if (out.targets.empty()) {
        Say("watch needs a file to keep: --env, --credential-env or --pac");
        return kExitUsage;
    }
    return std::nullopt;
}

namespace {

// --relay has other flags than the rest because its ADDR:PORT may be left out.
constexpr OptionDef kWatchOptions[] = {
    {"--env", true}, {"--env-format", true}, {"--credential-env", true},
    {"--pac", true}, {"--exec", true},       {"--relay", false, true},
};

}  // namespace

const Verb kWatchVerb = {
    "watch",
    "watch [--env FILE] [--env-format shell|systemd] [--credential-env FILE] [--pac FILE] "
    "[--exec CMD] [--relay [ADDR:PORT]]",
    "Keeps files current until SIGTERM: FILE of --env holds the variables of env\n"
    "without the credential (0644), FILE of --credential-env the variables with\n"
    "it (root:velkproxy 0640, or root 0600 without that group) or is removed when\n"
    "the proxy wants none, FILE of --pac the file of pac (0644).  Each is made at\n"
    "the start and again, with a rename, when /etc/proxy.conf, /etc/hosts or the\n"
    "interfaces and their IPv4 addresses change and its text changes with them.\n"
    "After each change that rewrote or removed a file CMD runs with /bin/sh,\n"
    "at the start too when it wrote or removed one then.\n"
    "One JSON line a change says what changed, which files were rewritten or\n"
    "removed, and CMD's status.  SIGHUP makes the files again.  With --relay\n"
    "FILE of --env holds the variables of env --relay, and FILE of\n"
    "--credential-env is removed: the relay keeps the credential.\n",
    kWatchOptions,
    Operands::kNone,
    false,
    RunWatch,
};

}  // namespace velkcli
