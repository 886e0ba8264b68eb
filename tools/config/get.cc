// SPDX-License-Identifier: MIT
// get: the value of each key named, as show gives it.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/output.h"
#include "cli/password.h"
#include "cli/reads.h"
#include "cli/verbs.h"
#include "config/file_values.h"
#include "config/key_list.h"
#include "config/loaded_values.h"

namespace velkcli {
namespace {

// Whether standard input's line is the file's password: "yes" or "no",
// neither of them shown.
int PasswordMatches(const Args &args) {
    // The verb accepts any number of operands, so each mode checks the count itself.
    if (!args.operands.empty()) {
        Say("get: --password-matches takes no KEY; try velkproxy get --help");
        return kExitUsage;
    }
    // The file is checked and read before the password is asked for, so nobody types one in vain.
    if (!ConfigurationReadable("get")) return kExitFailed;
    FileValues file;
    if (std::string why; !file.Read(why)) {
        Say("get: cannot read %s: %s", kConfigurationPath, why.c_str());
        return kExitFailed;
    }
    std::string candidate;
    int status = ReadPassword("get", candidate);
    if (status != kExitOk) return status;
    const Key *secret = nullptr;
    // Without a secret key in the table the pointer stays null, and the answer is no.
    for (const Key &key : AllKeys())
        if (key.secret) secret = &key;
    bool same = secret != nullptr && SameSecret(file.Value(*secret), candidate);
    // Wiped before the answer is printed; the file's own copy is wiped when `file` goes out of
    // scope.
    WipeSecret(candidate);
    // Both answers exit with kExitOk: a script has to read the word, not the status.
    Answer(same ? "yes" : "no");
    return kExitOk;
}

int RunGet(const Args &args) {
    // Comes before the test for missing operands, which this mode does not take.
    if (args.Has("--password-matches")) return PasswordMatches(args);
    if (args.operands.empty()) {
        Say("get needs an argument; try velkproxy get --help");
        return kExitUsage;
    }
    std::vector<const Key *> keys;
    bool refused = false;
    for (const char *name : args.operands) {
        const Key *key = FindKey(name);
        if (key == nullptr) {
            Say("get: unknown key '%s'", name);
            refused = true;
        }
        // An unknown name pushes a null, but `refused` returns before the list is used; going on
        // lets one run report each unknown name.
        keys.push_back(key);
    }
    if (refused) return kExitUsage;
    if (!ConfigurationReadable("get")) return kExitFailed;
    std::string out;
    // The values belong to objects inside EachValue, so the callback copies them, one to a line.
    bool ok = EachValue("get", args, keys,
                        [&](const Key &, const char *value) { out += std::string(value) + '\n'; });
    // If one key cannot be read, the values already gathered are not printed.
    if (!ok) return kExitFailed;
    std::fputs(out.c_str(), stdout);
    return kExitOk;
}

// RunGet tests only --password-matches; the other two take effect in EachValue, through `args`.
constexpr OptionDef kGetOptions[] = {
    {"--show-password", false}, {"--file", false}, {"--password-matches", false}};

}  // namespace

const Verb kGetVerb = {
    "get",
    "get [--show-password] [--file] KEY... | get --password-matches",
    "Prints the value of each KEY, one a line, as show gives it (--file: as\n"
    "/etc/proxy.conf itself holds it).\n"
    "--password-matches: reads a candidate password from standard input, one\n"
    "line (on a terminal without echo), and prints yes when it is the password\n"
    "of /etc/proxy.conf, no when it is not; neither is shown.\n",
    kGetOptions,
    Operands::kAny,
    false,
    RunGet,
};

}  // namespace velkcli
