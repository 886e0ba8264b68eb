// SPDX-License-Identifier: MIT
// get: the value of each key named, as show gives it.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/output.h"
#include "cli/reads.h"
#include "cli/verbs.h"
#include "config/key_list.h"
#include "config/loaded_values.h"

namespace velkcli {
namespace {

int RunGet(const Args &args) {
    std::vector<const Key *> keys;
    bool refused = false;
    for (const char *name : args.operands) {
        const Key *key = FindKey(name);
        if (key == nullptr) {
            Say("get: unknown key '%s'", name);
            refused = true;
        }
        keys.push_back(key);
    }
    if (refused) return kExitUsage;
    if (!ConfigurationReadable("get")) return kExitFailed;
    std::string out;
    bool ok = EachValue("get", args, keys,
                        [&](const Key &, const char *value) { out += std::string(value) + '\n'; });
    if (!ok) return kExitFailed;
    std::fputs(out.c_str(), stdout);
    return kExitOk;
}

constexpr OptionDef kGetOptions[] = {{"--show-password", false}};

}  // namespace

const Verb kGetVerb = {
    "get",
    "get [--show-password] KEY...",
    "Prints the value of each KEY, one a line, as show gives it.\n",
    kGetOptions,
    Operands::kSome,
    false,
    RunGet,
};

}  // namespace velkcli
