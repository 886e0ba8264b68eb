// SPDX-License-Identifier: MIT
// The configuration as the library loads it: show, get, auth and refresh.
#include <map>
#include <string>
#include <vector>

#include "cli/fd_and_records.h"
#include "cli/json.h"
#include "cli/output.h"
#include "cli/reads.h"
#include "cli/verbs.h"
#include "config/check.h"
#include "config/key_list.h"

namespace velkcli {
namespace {

// Prints the configuration through the library's own records and rebuilds its cache. show and get
// share one path: each gathers Key pointers, EachValue loads the records once and hands each value
// to a callback, and the callback builds up the output, which reaches stdout only when all the
// keys could be read. auth asks CredentialText for its single line instead. refresh reads no
// values: it rebuilds the cache, then warns of doubtful lines.
constexpr char kMasked[] = "********";

// The three records, loaded once for every key that a verb prints, and the
// keys that only the queries read.
struct Loaded {
    Setting setting{VELKProxySettingInit()};
    Info servers[2] = {Info(VELKProxyInfoInit(PROXY_TYPE_HTTP)),
                       Info(VELKProxyInfoInit(PROXY_TYPE_HTTPS))};
    std::map<std::string, std::string> queries = QueryValues();

    // Has to pass before Value is called, which hands these pointers to the library without
    // testing them.
    bool Ok(const char *verb) const {
        if (setting && servers[0] && servers[1]) return true;
        Say("%s: cannot load the configuration: %s", verb, NoMemory());
        return false;
    }

    // The key's text as show prints it (switches as yes or no), or null.
    const char *Value(const Key &key) const {
        int on = 0;
        switch (key.kind) {
            case KeyKind::kSwitch:
                // A non-zero answer means that the switch could not be read; the null makes
                // EachValue stop with a message instead of printing a guessed "no".
                if (VELKProxySettingAttrBoolGet(setting.get(), key.which, &on) != 0) return nullptr;
                return on != 0 ? "yes" : "no";
            case KeyKind::kPolicyText:
                return VELKProxySettingAttrStrGet(setting.get(), key.which);
            case KeyKind::kServerText:
                // The key's proxy type is the index, so the order of `servers` must follow the
                // numbers of the PROXY_TYPE constants.
                return VELKProxyInfoAttrGet(servers[key.type].get(), key.which);
            case KeyKind::kQueryText:
                // The text belongs to the map: the pointer is good only as long as this Loaded
                // lives.
                if (auto at = queries.find(key.name); at != queries.end())
                    return at->second.c_str();
                return nullptr;
        }
        return nullptr;
    }
};

// The value of each key in turn, the password masked unless asked for;
// false after a message when one cannot be read.
template <typename Keys, typename Print>
bool EachValue(const char *verb, const Args &args, const Keys &keys, Print print) {
    Loaded loaded;
    if (!loaded.Ok(verb)) return false;
    bool show_password = args.Has("--show-password");
    for (const Key *key : keys) {
        const char *value = loaded.Value(*key);
        // Tested before the masking, so that a password that cannot be read is an error and not a
        // row of asterisks.
        if (value == nullptr) {
            Say("%s: cannot read %s", verb, key->name);
            return false;
        }
        // An empty password is masked too, so the output does not tell whether one is set.
        if (key->secret && !show_password) value = kMasked;
        // `value` may point into `loaded`, which ends with this function; a callback has to copy
        // the text, as those here do.
        print(*key, value);
    }
    return true;
}

int RunShow(const Args &args) {
    std::vector<const Key *> keys;
    for (const Key &key : AllKeys()) keys.push_back(&key);
    bool json = args.Has("--json");
    std::string out;
    JsonObject object;
    bool ok = EachValue("show", args, keys, [&](const Key &key, const char *value) {
        // A switch that is on gives KEY=yes as a line, but true in the JSON object; Value's "yes"
        // is turned back into a boolean for that.
        if (!json)
            out += std::string(key.name) + '=' + value + '\n';
        else if (key.kind == KeyKind::kSwitch)
            object.Bool(key.name, std::string_view(value) == "yes");
        else
            object.Text(key.name, value);
    });
    // What was gathered before the failing key is dropped, so a failure leaves no partial list on
    // stdout.
    if (!ok) return kExitFailed;
    if (json) out = object.Done() + '\n';
    std::fputs(out.c_str(), stdout);
    return kExitOk;
}

int RunGet(const Args &args) {
    std::vector<const Key *> keys;
    bool refused = false;
    // The loop goes on after an unknown name, so one run reports them all. The null pushed for it
    // is not followed, since `refused` returns before EachValue.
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

int RunAuth(const Args &) {
    std::string credential;
    if (!CredentialText("auth", credential)) return kExitFailed;
    // No credential is not a failure: nothing is printed and the status is still kExitOk.
    if (!credential.empty()) Answer(credential);
    return kExitOk;
}

int RunRefresh(const Args &) {
    int status = ConfCacheUpdate();
    if (status != PROXY_ERR_NONE)
        Say("refresh: cannot rebuild the cache: %s", VELKProxyStrError(status));
    // A hand edit is what a refresh follows, and what check looks at.
    WarnAboutLines("refresh");
    // The rebuild alone decides the status; the warnings are given after a failed rebuild as well.
    return status == PROXY_ERR_NONE ? kExitOk : kExitFailed;
}

constexpr OptionDef kShowOptions[] = {{"--show-password", false}, {"--json", false}};
constexpr OptionDef kGetOptions[] = {{"--show-password", false}};

}  // namespace

const Verb kShowVerb = {
    "show",
    "show [--json] [--show-password]",
    "Prints every key of the policy, of the two proxies and no_proxy as\n"
    "KEY=VALUE lines, as the library loads them: defaults for missing keys,\n"
    "switches as yes or no.  The password is shown as ******** unless\n"
    "--show-password is given.\n"
    "--json: one object of the keys, the switches as true or false.\n",
    kShowOptions,
    Operands::kNone,
    true,
    RunShow,
};

const Verb kGetVerb = {
    "get",
    "get [--show-password] KEY...",
    "Prints the value of each KEY, one a line, as show gives it.\n",
    kGetOptions,
    Operands::kSome,
    false,
    RunGet,
};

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
