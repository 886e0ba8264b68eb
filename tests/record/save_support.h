// Shared by the save tests: records held by owners, the two saves behind one
// shape, and faults made with mounts that the fixture undoes.
#ifndef VELKPROXY_TESTS_RECORD_SAVE_SUPPORT_H
#define VELKPROXY_TESTS_RECORD_SAVE_SUPPORT_H

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixture.h"
#include "velkproxy.h"

inline constexpr char kLock[] = "/etc/proxy.conf.lock";

struct SettingFree {
    void operator()(VELK_PROXY_SETTING *rec) const { VELKProxySettingFree(rec); }
};
using Setting = std::unique_ptr<VELK_PROXY_SETTING, SettingFree>;

struct InfoFree {
    void operator()(VELK_PROXY_INFO *rec) const { VELKProxyInfoFree(rec); }
};
using Info = std::unique_ptr<VELK_PROXY_INFO, InfoFree>;

// A policy record as loaded, then given these values.
inline Setting MakeSetting(const std::string &user, const std::string &pwd,
                           std::array<int, 4> switches) {
    Setting rec(VELKProxySettingInit());
    EXPECT_NE(rec, nullptr);
    if (!rec) return rec;
    EXPECT_EQ(VELKProxySettingAttrStrSet(rec.get(), PROXY_SETTING_USER, user.c_str()), 0);
    EXPECT_EQ(VELKProxySettingAttrStrSet(rec.get(), PROXY_SETTING_PWD, pwd.c_str()), 0);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(VELKProxySettingAttrBoolSet(rec.get(), i, switches[i]), 0);
    return rec;
}

// A server record as loaded for `type`, then given these values.
inline Info MakeInfo(int type, const std::string &host, const std::string &port) {
    Info rec(VELKProxyInfoInit(type));
    EXPECT_NE(rec, nullptr);
    if (!rec) return rec;
    EXPECT_EQ(VELKProxyInfoAttrSet(rec.get(), PROXY_INFO_HOST, host.c_str()), 0);
    EXPECT_EQ(VELKProxyInfoAttrSet(rec.get(), PROXY_INFO_PORT, port.c_str()), 0);
    return rec;
}

// The file's bytes, or a text that no file holds.
inline std::string Bytes(const char *path) {
    return sandbox::ReadFile(path).value_or("<no file>");
}

// The text that a save must not leave in any log line.
inline void ExpectNoPassword(const std::vector<std::string> &lines, const std::string &pwd) {
    for (const auto &line : lines) EXPECT_EQ(line.find(pwd), std::string::npos) << line;
}

class SaveTest : public SandboxTest {
protected:
    void TearDown() override {
        for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it)
            ::umount2(it->c_str(), MNT_DETACH);
    }

    // Mounts for the test's duration, in its own mount namespace.
    void Bind(const std::string &source, const std::string &target) {
        ASSERT_EQ(::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr), 0)
            << target << ": " << std::strerror(errno);
        mounts_.push_back(target);
    }
    void SmallTmpfs(const std::string &target, const char *size) {
        std::string options = std::string("size=") + size + ",mode=1777";
        ASSERT_EQ(::mount("tmpfs", target.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()),
                  0)
            << target << ": " << std::strerror(errno);
        mounts_.push_back(target);
    }
    void Unmount(const std::string &target) {
        ASSERT_EQ(::umount2(target.c_str(), MNT_DETACH), 0) << target;
        for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it)
            if (*it == target) {
                mounts_.erase(std::next(it).base());
                break;
            }
    }

    // Puts a program of the test's in place of the copy program; the real
    // one stays reachable as /etc/cp.real for scripts that wrap it.
    void ReplaceCopyProgram(const std::string &script, mode_t mode = 0755) {
        if (!sandbox::Exists("/etc/cp.real")) {
            auto real = sandbox::ReadFile("/bin/cp");
            ASSERT_TRUE(real.has_value());
            sandbox::WriteFile("/etc/cp.real", *real, 0755);
        }
        sandbox::WriteFile("/etc/cp.fake", script, mode);
        Bind("/etc/cp.fake", "/bin/cp");
    }

    std::vector<std::string> mounts_;
};

// The two saves behind one shape, with their log identities.
struct Saver {
    const char *name;
    const char *file;
    int write_line, rename_line, refresh_line;
    int (*save)();          // saves a record of fixed values
    const char *own_lines;  // what that save writes first
};

// Records built by hand, so that making one reads no configuration.
inline char *Text(const char *text) {
    char *copy = static_cast<char *>(std::malloc(std::strlen(text) + 1));
    return std::strcpy(copy, text);
}

inline int SaveServerH1() {
    Info rec(static_cast<VELK_PROXY_INFO *>(std::calloc(1, sizeof(VELK_PROXY_INFO))));
    rec->szHost = Text("h1.example");
    rec->szPort = Text("8080");
    return VELKProxyInfoApply(PROXY_TYPE_HTTP, rec.get());
}

inline int SavePolicyU1() {
    Setting rec(static_cast<VELK_PROXY_SETTING *>(std::calloc(1, sizeof(VELK_PROXY_SETTING))));
    rec->szUser = Text("u1");
    rec->szPwd = Text("pw-not-for-the-log");
    rec->blProxyEnabled = 1;
    rec->blBypassEnabled = 1;
    rec->blAuthEnabled = 1;
    return VELKProxySettingApply(rec.get());
}

inline constexpr char kPolicyU1Lines[] =
    "proxy_user=u1\nproxy_pwd=pw-not-for-the-log\nproxy_enabled=yes\nadv_enabled=no\n"
    "bypass_enabled=yes\nauth_enabled=yes\n";

inline const Saver kSavers[] = {
    {"server", "proxy_info_apply.cc", 55, 66, 70, SaveServerH1,
     "http_host=h1.example\nhttp_port=8080\n"},
    {"policy", "proxy_setting_apply.cc", 58, 69, 73, SavePolicyU1, kPolicyU1Lines},
};

#endif
