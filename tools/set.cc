// set: every argument checked, then one save per record touched.
#include <cstring>
#include <string>
#include <vector>

#include "command.h"
#include "keys.h"
#include "password.h"
#include "protect.h"
#include "values.h"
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
    if (ConfigurationUnread())
        return SaveFailed("the policy", changes, "cannot read /etc/proxy.conf");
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
    if (ConfigurationUnread()) return SaveFailed(what, changes, "cannot read /etc/proxy.conf");
    if (VELKProxyInfoApply(type, info.get()) != 0) return SaveFailed(what, changes);
    return true;
}

// Why `value` cannot work for `key`, or null.
const char *ValueProblem(const Key &key, const std::string &value) {
    // The file has one line per key and no escape for a line feed.
    if (value.find('\n') != std::string::npos) return "holds a line feed";
    switch (key.kind) {
        case KeyKind::kSwitch:
            return SwitchProblem(value);
        case KeyKind::kPolicyText:
            return key.which == PROXY_SETTING_USER ? UserProblem(value) : nullptr;
        case KeyKind::kServerText:
            return key.which == PROXY_INFO_HOST ? HostProblem(value) : PortProblem(value);
        case KeyKind::kQueryText:
            return nullptr;
    }
    return nullptr;
}

// The arguments as changes, every one checked; false after a message for
// each that is refused.  A password is never echoed.
bool ReadChanges(const Args &args, std::vector<Change> &changes, Change *&from_input) {
    bool refused = false;
    int position = 0;
    bool password_from_input = false;
    from_input = nullptr;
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
        const Key *key = FindKey(name);
        if (key == nullptr) {
            Say("set: unknown key '%s'", name.c_str());
            refused = true;
            continue;
        }
        Change change{key, eq + 1};
        if (key->secret && change.value == "-") {
            if (password_from_input) {
                Say("set: %s=- is given twice; standard input holds one password", key->name);
                refused = true;
            }
            password_from_input = true;
            changes.push_back(std::move(change));
            continue;
        }
        if (const char *why = ValueProblem(*key, change.value)) {
            // A password is never echoed, nor a value over several lines.
            if (key->secret || change.value.find('\n') != std::string::npos)
                Say("set: the value of %s %s", key->name, why);
            else
                Say("set: %s: '%s' %s", key->name, change.value.c_str(), why);
            refused = true;
            continue;
        }
        if (key->secret)
            Say("set: a password on the command line can be read by other users; "
                "%s=- reads it from standard input",
                key->name);
        changes.push_back(std::move(change));
    }
    // Pointers only once the vector has stopped growing.
    for (Change &c : changes)
        if (c.key->secret && c.value == "-") from_input = &c;
    return !refused;
}

// A password saved into a file that others may read is theirs too; the
// save keeps the file's mode, so it is said once, after the save.
void WarnIfExposed(const std::vector<Change> &changes) {
    for (const Change &c : changes)
        if (c.key->secret && !c.value.empty()) {
            if (ConfigurationExposed())
                Say("set: %s can be read by users other than root and group %s; "
                    "velkproxy protect makes it root:%s 0640",
                    kConfigurationPath, kReadersGroup, kReadersGroup);
            return;
        }
}

int RunSet(const Args &args) {
    std::vector<Change> changes;
    Change *from_input = nullptr;
    if (!ReadChanges(args, changes, from_input)) {
        Say("set: nothing changed");
        return kExitUsage;
    }
    if (!ConfigurationReadable("set")) {
        Say("set: nothing changed");
        return kExitFailed;
    }
    if (from_input != nullptr) {
        int status = ReadPassword("set", from_input->value);
        if (status != kExitOk) {
            Say("set: nothing changed");
            return status;
        }
    }
    // Loaded from a configuration that could not be read, the records would
    // hold defaults in place of its values.
    if (ConfigurationUnread()) {
        Say("set: cannot read %s; nothing changed", kConfigurationPath);
        return kExitFailed;
    }
    // One save per record, each with every change of its keys; a key given
    // twice takes its last value, as in the file.
    std::vector<const Change *> policy, servers[2];
    for (const Change &c : changes)
        (c.key->kind == KeyKind::kServerText ? servers[c.key->type] : policy).push_back(&c);
    bool saved = policy.empty() || SavePolicy(policy);
    for (int type : {PROXY_TYPE_HTTP, PROXY_TYPE_HTTPS})
        saved = saved && (servers[type].empty() || SaveServer(type, servers[type]));
    if (saved) WarnIfExposed(changes);
    if (from_input != nullptr) WipeSecret(from_input->value);
    return saved ? kExitOk : kExitFailed;
}

}  // namespace

const Verb kSetVerb = {
    "set",
    "set KEY=VALUE...",
    "Changes keys and saves them into /etc/proxy.conf, one save per record\n"
    "touched.  The keys are those that show prints, the switches taking yes or\n"
    "no.  proxy_pwd=- reads the password from standard input, one line;\n"
    "on a terminal it asks without echo.  Every argument is checked first: an\n"
    "unknown key, a host that is not a name or an address, a port outside 1 to\n"
    "65535, a switch other than yes or no, a user with a colon or a value with a\n"
    "line feed changes nothing and exits with status 2.  A failed save exits\n"
    "with status 1.\n",
    {},
    Operands::kSome,
    false,
    RunSet,
};

}  // namespace velkcli
