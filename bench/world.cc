// SPDX-License-Identifier: MIT
#include "world.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "paths.h"
#include "run_ip.h"
#include "sandbox.h"
#include "velkproxy.h"

namespace world {
namespace {

std::string g_config;  // the configuration in force
int g_interfaces = 0;
int g_peer_ns = -1;  // the namespace of the far ends

// False with `error` set when `result` is a failure.
bool Ran(const ::testing::AssertionResult &result, std::string *error) {
    if (!result) *error = result.message();
    return static_cast<bool>(result);
}

// Runs `commands` in one ip process, in the namespace `ns` (-1: this one).
// Another namespace is entered by a thread of its own: the far ends' commands
// name this process for the namespace of the near ends, which must stay its.
bool IpBatch(int ns, const std::string &commands, std::string *error) {
    if (ns < 0) return Ran(test_ip::Batch(commands), error);
    bool ok = false;
    std::thread([&] {
        if (::setns(ns, CLONE_NEWNET) != 0)
            *error = sandbox::Errno("peer namespace");
        else
            ok = Ran(test_ip::Batch(commands), error);
    }).join();
    return ok;
}

// A network namespace of its own for the far ends, kept by a descriptor.
bool PeerNamespace(std::string *error) {
    if (g_peer_ns >= 0) return true;
    int own = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    if (own < 0) return *error = sandbox::Errno("own namespace"), false;
    bool ok = ::unshare(CLONE_NEWNET) == 0;
    if (ok) g_peer_ns = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    if (!ok || g_peer_ns < 0) *error = sandbox::Errno("peer namespace");
    if (::setns(own, CLONE_NEWNET) != 0)
        *error = sandbox::Errno("back to own namespace"), ok = false;
    ::close(own);
    return ok && g_peer_ns >= 0;
}

std::string Line(const char *key, const char *value) {
    return std::string(key) + "=" + value + "\n";
}

const char *const kOwnKeys[][2] = {
    {"proxy_enabled", "yes"},       {"adv_enabled", "yes"},  {"bypass_enabled", "yes"},
    {"auth_enabled", "yes"},        {"proxy_user", "bench"}, {"proxy_pwd", "s3cret"},
    {"http_host", "proxy.example"}, {"http_port", "3128"},   {"https_host", "tls.example"},
    {"https_port", "3129"},
};

}  // namespace

bool UseConfig(const std::string &text) {
    if (g_config == text) return true;
    sandbox::WriteFile(kConf, text, 0644);
    if (ConfCacheUpdate() != PROXY_ERR_NONE) return false;
    g_config = text;
    return true;
}

const std::string &SmallConfig() {
    static const std::string text = [] {
        std::string t;
        for (const auto &kv : kOwnKeys) t += Line(kv[0], kv[1]);
        return t;
    }();
    return text;
}

namespace {

// Other programs' keys, some sharing the first letters of the library's
// own; the library's keys stand at the start and again at the end.
std::string ManyLines(int total) {
    static const char *const kPrefixes[] = {"proxy_note", "http_extra", "auth_realm", "bypass_list",
                                            "adv_option", "site",       "zone"};
    std::string t;
    for (const auto &kv : kOwnKeys) t += Line(kv[0], "old");
    int lines = 2 * static_cast<int>(std::size(kOwnKeys));
    for (int i = 0; lines < total; ++i, ++lines) {
        char line[96];
        std::snprintf(line, sizeof line, "%s_%04d=value %d of another program\n",
                      kPrefixes[i % std::size(kPrefixes)], i, i);
        t += line;
    }
    for (const auto &kv : kOwnKeys) t += Line(kv[0], kv[1]);
    return t;
}

}  // namespace

const std::string &LargeConfig() {
    static const std::string text = ManyLines(10000);
    return text;
}

const std::string &HugeConfig() {
    static const std::string text = ManyLines(100000);
    return text;
}

bool UseInterfaces(int n, std::string *error) {
    if (n <= g_interfaces) return true;
    if (!PeerNamespace(error)) return false;
    std::string far, near;
    std::vector<std::string> names;
    for (int i = g_interfaces; i < n; ++i) {
        std::string v = "v" + std::to_string(i), p = "p" + std::to_string(i);
        far += "link add " + p + " type veth peer name " + v + " netns " +
               std::to_string(::getpid()) + "\nlink set " + p + " up\n";
        near +=
            "addr add 198.18." + std::to_string(i) + ".1/24 dev " + v + "\nlink set " + v + " up\n";
        names.push_back(v);
    }
    if (!IpBatch(g_peer_ns, far, error) || !IpBatch(-1, near, error) ||
        !Ran(test_ip::WaitRunning(names), error))
        return false;
    g_interfaces = n;
    return true;
}

int SmallNamespace(std::string *error) {
    static int ns = -1;
    if (ns >= 0) return ns;
    int own = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    if (own < 0) return *error = sandbox::Errno("own namespace"), -1;
    int made = -1;
    if (::unshare(CLONE_NEWNET) == 0) made = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    if (made < 0) *error = sandbox::Errno("small namespace");
    if (::setns(own, CLONE_NEWNET) != 0) *error = sandbox::Errno("back to own namespace");
    ::close(own);
    if (made < 0) return -1;
    if (!IpBatch(made,
                 "link set lo up\nlink add v0 type veth peer name q0\nlink set q0 up\n"
                 "addr add 198.18.0.1/24 dev v0\nlink set v0 up\n",
                 error)) {
        ::close(made);
        return -1;
    }
    ns = made;
    return ns;
}

bool Ballast::Take() {
    size_ = std::size_t{1} << 30;
    base_ = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base_ == MAP_FAILED) {
        base_ = nullptr;
        return false;
    }
    // Every page written: resident, private to this process.
    std::memset(base_, 0x5a, size_);
    return true;
}

void Ballast::Release() {
    if (base_ != nullptr) ::munmap(base_, size_);
    base_ = nullptr;
}

}  // namespace world
