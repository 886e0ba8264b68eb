// Base fixture of every test that touches the library's files: each test
// starts with no configuration, no cache and no temporary file.
#ifndef VELKPROXY_TESTS_FIXTURE_H
#define VELKPROXY_TESTS_FIXTURE_H

#include <sys/mount.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sandbox.h"

inline constexpr char kConf[] = "/etc/proxy.conf";
inline constexpr char kConfNew[] = "/etc/proxy.conf_NEW";
inline constexpr char kCache[] = "/tmp/velkproxy.conf";

class SandboxTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sandbox::Inside()) << "tests must run inside the sandbox";
        ::umount2(kConf, MNT_DETACH);  // MakeConfUnreadable's
        for (const char *path : {kConf, kConfNew, kCache, "/etc/proxy.conf.lock"})
            sandbox::RemoveAll(path);
        sandbox::DrainLog();
    }

    // Writes /etc/proxy.conf.
    static void WriteConf(const std::string &text, mode_t mode = 0644) {
        sandbox::WriteFile(kConf, text, mode);
    }
    // A configuration that exists and that nobody, root included, may read:
    // a write-only kernel attribute bound over it (over the file as it is,
    // or a new one).
    static void MakeConfUnreadable() {
        if (!sandbox::Exists(kConf)) WriteConf("proxy_enabled=yes\n");
        ASSERT_EQ(::mount("/sys/bus/platform/drivers_probe", kConf, nullptr, MS_BIND, nullptr), 0);
    }
    // Log messages ("file:number text") received since the last call.
    static std::vector<std::string> LogMessages() {
        std::vector<std::string> out;
        for (auto &line : sandbox::DrainLog()) out.push_back(line.message);
        return out;
    }
};

#endif
