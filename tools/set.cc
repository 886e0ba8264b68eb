// set: every argument checked, then one save per record touched.
#include <cstring>
#include <string>
#include <vector>

#include "command.h"
#include "keys.h"
#include "verbs.h"

namespace velkcli {
namespace {

struct Change {
    const Key *key;
    std::string value;
};

std::string KeyNames(const std::vector<const Change *> &changes) {
    std::string names;
    for (const Change *c : changes) {
        if (!names.empty()) names += ", ";
        names += c->key->name;
    }
    return names;
}

bool SaveFailed(const char *what, const std::vector<const Change *> &changes,
                const char *why = VELKProxyStrError(PROXY_ERR_WRITE_DEVICE)) {
    Say("set: cannot save %s (%s): %s", what, KeyNames(changes).c_str(), why);
    return false;
}

bool SavePolicy(const std::vector<const Change *> &changes) {
    Setting setting(VELKProxySettingInit());
    if (!setting) return SaveFailed("the policy", changes, NoMemory());
    for (const Change *c : changes) {
        int rc = c->key->kind == KeyKind::kSwitch
                     ? VELKProxySettingAttrBoolSet(setting.get(), c->key->which, c->value == "yes")
                     : VELKProxySettingAttrStrSet(setting.get(), c->key->which, c->value.c_str());
        if (rc != 0) return SaveFailed("the policy", changes, NoMemory());
    }
    if (VELKProxySettingApply(setting.get()) != 0) return SaveFailed("the policy", changes);
    return true;
}

bool SaveServer(int type, const std::vector<const Change *> &changes) {
    const char *what = type == PROXY_TYPE_HTTPS ? "the HTTPS proxy" : "the HTTP proxy";
    Info info(VELKProxyInfoInit(type));
    if (!info) return SaveFailed(what, changes, NoMemory());
    for (const Change *c : changes)
        if (VELKProxyInfoAttrSet(info.get(), c->key->which, c->value.c_str()) != 0)
            return SaveFailed(what, changes, NoMemory());
    if (VELKProxyInfoApply(type, info.get()) != 0) return SaveFailed(what, changes);
    return true;
}

int RunSet(const Args &args) {
    std::vector<Change> changes;
    bool refused = false;
    int position = 0;
    for (const char *arg : args.operands) {
        ++position;
        const char *eq = std::strchr(arg, '=');
        if (eq == nullptr) {
            // Not echoed: it may be a password typed without its key.
            Say("set: argument %d is not KEY=VALUE", position);
            refused = true;
            continue;
        }
        std::string name(arg, eq);
        std::string value(eq + 1);
        const Key *key = FindKey(name);
        if (key == nullptr) {
            Say("set: unknown key '%s'", name.c_str());
            refused = true;
        } else if (key->kind == KeyKind::kSwitch && value != "yes" && value != "no") {
            Say("set: %s takes yes or no, not '%s'", key->name, value.c_str());
            refused = true;
        } else if (value.find('\n') != std::string::npos) {
            // The file has one line per key and no escape for a line feed.
            Say("set: the value of %s holds a line feed", key->name);
            refused = true;
        } else {
            changes.push_back({key, std::move(value)});
        }
    }
    if (refused) {
        Say("set: nothing changed");
        return kExitUsage;
    }
    // One save per record, each with every change of its keys; a key given
    // twice takes its last value, as in the file.
    std::vector<const Change *> policy, servers[2];
    for (const Change &c : changes)
        (c.key->kind == KeyKind::kServerText ? servers[c.key->type] : policy).push_back(&c);
    if (!policy.empty() && !SavePolicy(policy)) return kExitFailed;
    for (int type : {PROXY_TYPE_HTTP, PROXY_TYPE_HTTPS})
        if (!servers[type].empty() && !SaveServer(type, servers[type])) return kExitFailed;
    return kExitOk;
}

}  // namespace

const Verb kSetVerb = {
    "set",
    "set KEY=VALUE...",
    "Changes keys and saves them into /etc/proxy.conf, one save per record\n"
    "touched.  Keys: proxy_enabled, adv_enabled, bypass_enabled, auth_enabled\n"
    "(yes or no), proxy_user, proxy_pwd, http_host, http_port, https_host,\n"
    "https_port.  Every argument is checked first: an unknown key, a switch value\n"
    "other than yes or no, or a value with a line feed changes nothing and exits\n"
    "with status 2.  A failed save exits with status 1.\n",
    {},
    Operands::kSome,
    false,
    RunSet,
};

}  // namespace velkcli
