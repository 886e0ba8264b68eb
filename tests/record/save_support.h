// SPDX-License-Identifier: MIT
// Shared by the save tests: one save behind one call, and the two saves
// behind one shape with their log identities.
#ifndef VELKPROXY_TESTS_RECORD_SAVE_SUPPORT_H
#define VELKPROXY_TESTS_RECORD_SAVE_SUPPORT_H

#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixture.h"
#include "key_lines.h"
#include "records.h"
#include "velkproxy.h"

class SaveTest : public SandboxTest {};

// The file's bytes, or a text that no file holds.
inline std::string Bytes(const std::string &path) {
    return sandbox::ReadFile(path).value_or("<no file>");
}

// The text that a save must not leave in any log line.
inline void ExpectNoPassword(const std::vector<std::string> &lines, const std::string &pwd) {
    for (const auto &line : lines) EXPECT_EQ(line.find(pwd), std::string::npos) << line;
}

// A save of a record as loaded, then given these values.
inline int SaveServer(int type, const std::string &host, const std::string &port) {
    Info rec = MakeInfo(type, host, port);
    return VELKProxyInfoApply(type, rec.get());
}
inline int SavePolicy(const std::string &user, const std::string &pwd, Switches switches) {
    Setting rec = MakeSetting(user, pwd, switches);
    return VELKProxySettingApply(rec.get());
}

// Some keys changed in one save, through VELKProxyKeysApply.
struct Pair {
    const char *key;
    const char *value;
};
inline int ApplyKeys(const std::vector<Pair> &pairs) {
    std::vector<const char *> keys, values;
    for (const Pair &p : pairs) {
        keys.push_back(p.key);
        values.push_back(p.value);
    }
    return VELKProxyKeysApply(keys.data(), values.data(), static_cast<int>(pairs.size()));
}

// The two saves behind one shape, with their log identities.
struct Saver {
    const char *name;
    const char *file;
    int write_line, rename_line, refresh_line;
    int (*save)();          // saves a record of fixed values
    std::string own_lines;  // what that save writes first
};

// Saves of records built by hand: making them reads no configuration.
inline int SaveServerH1() {
    return VELKProxyInfoApply(PROXY_TYPE_HTTP, HandMadeInfo("h1.example", "8080").get());
}

inline int SavePolicyU1() {
    return VELKProxySettingApply(HandMadeSetting("u1", "pw-not-for-the-log", {1, 0, 1, 1}).get());
}

inline const std::string kPolicyU1Lines =
    key_lines::SavedLines(-1, {{"proxy_user", "u1"},
                               {"proxy_pwd", "pw-not-for-the-log"},
                               {"proxy_enabled", "yes"},
                               {"adv_enabled", "no"},
                               {"bypass_enabled", "yes"},
                               {"auth_enabled", "yes"}});

inline const Saver kSavers[] = {
    {"server", "proxy_info_apply.cc", 55, 66, 70, SaveServerH1,
     key_lines::SavedLines(PROXY_TYPE_HTTP, {{"http_host", "h1.example"}, {"http_port", "8080"}})},
    {"policy", "proxy_setting_apply.cc", 58, 69, 73, SavePolicyU1, kPolicyU1Lines},
};

#endif
