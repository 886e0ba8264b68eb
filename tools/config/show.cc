// SPDX-License-Identifier: MIT
// show: every key's value as the library loads it.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "cli/json.h"
#include "cli/output.h"
#include "cli/verbs.h"
#include "config/key_list.h"
#include "config/loaded_values.h"

namespace velkcli {
namespace {

// Collects a pointer to each key, has EachValue hand the values to a callback that formats them,
// and prints once at the end. Output gathers in out or object, so when EachValue reports failure
// nothing partial reaches stdout.
int RunShow(const Args &args) {
    std::vector<const Key *> keys;
    // The loop variable must stay a reference: a copy would leave its pointer dangling after each
    // turn.
    for (const Key &key : AllKeys()) keys.push_back(&key);
    bool json = args.Has("--json");
    std::string out;
    JsonObject object;
    // The callback needs a non-null value, since both string operations read it up to its
    // terminator. With --json, a switch's "yes" becomes true and any other text false.
    bool ok = EachValue("show", args, keys, [&](const Key &key, const char *value) {
        if (!json)
            out += std::string(key.name) + '=' + value + '\n';
        else if (key.kind == KeyKind::kSwitch)
            object.Bool(key.name, std::string_view(value) == "yes");
        else
            object.Text(key.name, value);
    });
    if (!ok) return kExitFailed;
    if (json) out = object.Done() + '\n';
    std::fputs(out.c_str(), stdout);
    return kExitOk;
}

// RunShow itself tests only --json; EachValue receives the whole args.
constexpr OptionDef kShowOptions[] = {
    {"--show-password", false}, {"--json", false}, {"--file", false}};

}  // namespace

const Verb kShowVerb = {
    "show",
    "show [--json] [--show-password] [--file]",
    "Prints every key of the policy, of the two proxies and no_proxy as\n"
    "KEY=VALUE lines, as the library loads them: defaults for missing keys,\n"
    "switches as yes or no.  The password is shown as ******** unless\n"
    "--show-password is given.\n"
    "--json: one object of the keys, the switches as true or false.\n"
    "--file: as read from /etc/proxy.conf itself, not from the library's cache,\n"
    "so that a hand edit that the cache has not followed yet is seen.\n",
    kShowOptions,
    Operands::kNone,
    true,
    RunShow,
};

}  // namespace velkcli
