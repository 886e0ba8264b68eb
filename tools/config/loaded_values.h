// SPDX-License-Identifier: MIT
// The configuration's values as the library loads them, for show and get.
#ifndef VELKPROXY_TOOLS_LOADED_VALUES_H
#define VELKPROXY_TOOLS_LOADED_VALUES_H

#include <map>
#include <string>

#include "cli/fd_and_records.h"
#include "cli/output.h"
#include "cli/reads.h"
#include "cli/verbs.h"
#include "config/file_values.h"
#include "config/key_list.h"
#include "velkproxy.h"

namespace velkcli {

inline constexpr char kMasked[] = "********";

// The three records, loaded once for every key that a verb prints, and the
// keys that only the queries read.
struct Loaded {
    Setting setting{VELKProxySettingInit()};
    Info servers[2] = {Info(VELKProxyInfoInit(PROXY_TYPE_HTTP)),
                       Info(VELKProxyInfoInit(PROXY_TYPE_HTTPS))};
    std::map<std::string, std::string> queries = QueryValues();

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
                if (VELKProxySettingAttrBoolGet(setting.get(), key.which, &on) != 0) return nullptr;
                return on != 0 ? "yes" : "no";
            case KeyKind::kPolicyText:
                return VELKProxySettingAttrStrGet(setting.get(), key.which);
            case KeyKind::kServerText:
                return VELKProxyInfoAttrGet(servers[key.type].get(), key.which);
            case KeyKind::kQueryText:
                if (auto at = queries.find(key.name); at != queries.end())
                    return at->second.c_str();
                return nullptr;
        }
        return nullptr;
    }
};

// The value of each key in turn, the password masked unless asked for;
// false after a message when one cannot be read.
// With --file, the values are read from the file itself, not the cache.
template <typename Keys, typename Print>
bool EachValue(const char *verb, const Args &args, const Keys &keys, Print print) {
    Loaded loaded;
    if (!loaded.Ok(verb)) return false;
    FileValues file;
    const bool from_file = args.Has("--file");
    if (std::string why; from_file && !file.Read(why)) {
        Say("%s: cannot read %s: %s", verb, kConfigurationPath, why.c_str());
        return false;
    }
    bool show_password = args.Has("--show-password");
    for (const Key *key : keys) {
        const char *value = from_file ? file.Value(*key).c_str() : loaded.Value(*key);
        if (value == nullptr) {
            Say("%s: cannot read %s", verb, key->name);
            return false;
        }
        if (key->secret && !show_password) value = kMasked;
        print(*key, value);
    }
    return true;
}

}  // namespace velkcli

#endif
