// SPDX-License-Identifier: MIT
// Base fixture of every test that touches the library's files: each test
// starts with no configuration, no cache and no temporary file, and its
// mounts are undone when it ends.
#ifndef VELKPROXY_TESTS_FIXTURE_H
#define VELKPROXY_TESTS_FIXTURE_H

#include <sys/mount.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "mounts.h"
#include "paths.h"
#include "sandbox.h"

// The lines of `links` (one descriptor's target a line, as readlink prints
// them) that name one of the library's own files or a socket: the
// configuration's directory, its files and a nameless one beside them, the
// cache and its named temporary files.  The nameless file that the copy
// program writes into is its own.  Whole names are compared, so that a
// checkout whose path holds the same words is not taken for them.
inline std::vector<std::string> LibraryFilesAmong(const std::string &links) {
    const auto starts = [](const std::string &line, const std::string &prefix) {
        return line.compare(0, prefix.size(), prefix) == 0;
    };
    std::vector<std::string> found;
    std::istringstream in(links);
    for (std::string line; std::getline(in, line);) {
        const std::string conf = kConf, cache = kCache;
        if (line == "/etc" || line == "/tmp" || line == conf || starts(line, conf + ".") ||
            starts(line, conf + "_") || line == cache || starts(line, cache + ".") ||
            starts(line, "/etc/#") || starts(line, "socket:"))
            found.push_back(line);
    }
    return found;
}

class SandboxTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sandbox::Inside()) << "tests must run inside the sandbox";
        ::umount2(kConf, MNT_DETACH);  // MakeConfUnreadable's
        for (const char *path : {kConf, kConfNew, kCache, kLock}) sandbox::RemoveAll(path);
        sandbox::DrainLog();
    }

    // Writes /etc/proxy.conf.
    static void WriteConf(const std::string &text, mode_t mode = 0644) {
        sandbox::WriteFile(kConf, text, mode);
    }
    // Names resolve from `hosts`, as /etc/hosts, and from nothing else.
    static void ResolveFromHosts(const std::string &hosts) {
        sandbox::WriteFile("/etc/hosts", hosts, 0644);
        sandbox::WriteFile("/etc/nsswitch.conf", "hosts: files\n", 0644);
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
    // A directory with an entry where the cache belongs: it can be neither
    // opened as the cache nor replaced by a rebuilt one, so reads fail for
    // real.
    static void BlockCache() {
        sandbox::RemoveAll(kCache);
        ASSERT_EQ(::mkdir(kCache, 0755), 0);
        sandbox::WriteFile(std::string(kCache) + "/keep", "", 0644);
    }

    // Puts a program of the test's in place of the copy program until
    // RestoreCopyProgram or the test's end; the real one stays reachable as
    // /etc/cp.real for scripts that wrap it.
    void ReplaceCopyProgram(const std::string &script, mode_t mode = 0755) {
        if (!sandbox::Exists("/etc/cp.real")) {
            auto real = sandbox::ReadFile(kCopyProgram);
            ASSERT_TRUE(real.has_value());
            sandbox::WriteFile("/etc/cp.real", *real, 0755);
        }
        sandbox::WriteFile("/etc/cp.fake", script, mode);
        ASSERT_TRUE(mounts_.Bind("/etc/cp.fake", kCopyProgram));
    }
    void RestoreCopyProgram() { ASSERT_TRUE(mounts_.Unmount(kCopyProgram)); }

    Mounts mounts_;
};

#endif
