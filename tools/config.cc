// The configuration as the library loads it: show and auth.
#include <string>

#include "command.h"
#include "keys.h"
#include "verbs.h"

namespace velkcli {
namespace {

// Collects all lines in `out` and prints them only at the end, so a key that cannot be read leaves
// standard output empty rather than holding half a listing.
int RunShow(const Args &args) {
    bool show_password = args.Has("--show-password");
    Setting setting(VELKProxySettingInit());
    // Indexed by key.type below, so the order here has to agree with the values of the PROXY_TYPE
    // constants.
    Info servers[2] = {Info(VELKProxyInfoInit(PROXY_TYPE_HTTP)),
                       Info(VELKProxyInfoInit(PROXY_TYPE_HTTPS))};
    if (!setting || !servers[0] || !servers[1]) {
        Say("show: cannot load the configuration: %s", NoMemory());
        return kExitFailed;
    }
    std::string out;
    for (const Key &key : kKeys) {
        const char *value = nullptr;
        int on = 0;
        switch (key.kind) {
            case KeyKind::kSwitch:
                // When the switch cannot be read, `value` stays null and the check after the
                // switch statement reports the key.
                if (VELKProxySettingAttrBoolGet(setting.get(), key.which, &on) == 0)
                    value = on != 0 ? "yes" : "no";
                break;
            case KeyKind::kPolicyText:
                value = VELKProxySettingAttrStrGet(setting.get(), key.which);
                break;
            case KeyKind::kServerText:
                value = VELKProxyInfoAttrGet(servers[key.type].get(), key.which);
                break;
        }
        if (value == nullptr) {
            Say("show: cannot read %s", key.name);
            return kExitFailed;
        }
        // Comes after the null check, so a failed read is still reported; an empty password is
        // masked like a set one.
        if (IsPassword(key) && !show_password) value = "********";
        out += key.name;
        out += '=';
        out += value;
        out += '\n';
    }
    std::fputs(out.c_str(), stdout);
    return kExitOk;
}

// Asks once with a buffer of the size computed beforehand; an answer of 0 prints nothing and still
// exits with kExitOk.
int RunAuth(const Args &) {
    int size = CredentialBufferSize();
    std::vector<char> buf(size, '\0');
    int rc = VELKProxyGetAuth(buf.data(), size);
    if (rc < 0) {
        Say("auth: the credential query failed");
        return kExitFailed;
    }
    if (rc == 1) Answer(buf.data());
    return kExitOk;
}

constexpr OptionDef kShowOptions[] = {{"--show-password", false}};

}  // namespace

// The `true` makes the dispatch check the file before RunShow, which itself cannot tell loaded
// defaults from values read.
const Verb kShowVerb = {
    "show",
    "show [--show-password]",
    "Prints every key of the policy and of the two proxies as KEY=VALUE lines,\n"
    "as the library loads them: defaults for missing keys, switches as yes or\n"
    "no.  The password is shown as ******** unless --show-password is given.\n",
    kShowOptions,
    Operands::kNone,
    true,
    RunShow,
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

}  // namespace velkcli
