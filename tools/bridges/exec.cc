// SPDX-License-Identifier: MIT
// exec: a command run with the proxy variables set, as after
// eval "$(velkproxy env)".
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "bridges/export.h"
#include "bridges/relay_env.h"
#include "cli/output.h"
#include "cli/reads.h"
#include "cli/verbs.h"

namespace velkcli {
namespace {

// Whether `name` (without a slash) is on PATH as something other than a
// directory, as execvp looks for it.  execvp answers EACCES when a directory
// of PATH cannot be searched, found there or not; the shells answer "not
// found" unless a file was found.
bool FoundOnPath(const char *name) {
    std::string path;
    if (const char *env = std::getenv("PATH")) {
        path = env;
    } else {
        path.resize(::confstr(_CS_PATH, nullptr, 0));
        ::confstr(_CS_PATH, path.data(), path.size());
        path.resize(std::strlen(path.c_str()));
    }
    for (std::size_t start = 0;;) {
        std::size_t end = path.find(':', start);
        std::string dir = path.substr(start, end - start);
        std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        struct stat st;
        if (::stat(candidate.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return true;
        if (end == std::string::npos) return false;
        start = end + 1;
    }
}

int RunExec(const Args &args) {
    if (args.operands.empty()) {
        Say("exec needs a command; try velkproxy exec --help");
        return kExitUsage;
    }
    Exports values;
    if (args.Has("--relay")) {
        if (args.Has("--with-credential")) {
            Say("exec: --relay gives no credential; --with-credential is for the proxy's own "
                "variables");
            return kExitUsage;
        }
        std::optional<std::string> address = RelayAddress("exec", *args.Value("--relay"));
        if (!address) return kExitUsage;
        values = RelayExports(*address);
    } else if (!ConfigurationReadable("exec") ||
               !ProxyExports("exec", args.Has("--with-credential"), values)) {
        return kExitFailed;
    }
    for (const Export &e : ExportList(values)) {
        // unsetenv removes every copy of a name, setenv only the first: a
        // caller's second copy, with a credential perhaps, would outlive it.
        int rc = ::unsetenv(e.name);
        if (rc == 0 && !e.value.empty()) rc = ::setenv(e.name, e.value.c_str(), 1);
        if (rc != 0) {
            Say("exec: cannot set %s: %s", e.name, std::strerror(errno));
            return kExitFailed;
        }
    }
    // Whatever this process wrote must come out before the command's own.
    std::fflush(stdout);
    std::vector<char *> argv;
    for (const char *operand : args.operands) argv.push_back(const_cast<char *>(operand));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    int error = errno;
    if ((error == EACCES || error == ENOTDIR) && std::strchr(argv[0], '/') == nullptr &&
        !FoundOnPath(argv[0]))
        error = ENOENT;
    Say("exec: %s: %s", argv[0], std::strerror(error));
    // The shells' statuses: not found, or found but not runnable.
    return error == ENOENT ? 127 : 126;
}

constexpr OptionDef kExecOptions[] = {{"--with-credential", false}, {"--relay", false, true}};

}  // namespace

const Verb kExecVerb = {
    "exec",
    "exec [--with-credential | --relay[=ADDR:PORT]] [--] COMMAND [ARG...]",
    "Runs COMMAND with the variables of env set or unset, in place of\n"
    "  eval \"$(velkproxy env)\"; COMMAND\n"
    "(with --relay, those of env --relay).\n"
    "The exit status is the command's; 127 when it cannot be found, 126 when it\n"
    "cannot be run.\n",
    kExecOptions,
    Operands::kCommand,
    false,
    RunExec,
};

}  // namespace velkcli
