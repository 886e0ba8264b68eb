// SPDX-License-Identifier: MIT
// The fixture of the command's tests: a sandbox with its own hosts file,
// the built command run as a user runs it, and rows of expected answers.
#ifndef VELKPROXY_TESTS_TOOLS_COMMAND_FIXTURE_H
#define VELKPROXY_TESTS_TOOLS_COMMAND_FIXTURE_H

#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"
#include "key_lines.h"
#include "run.h"
#include "run_ip.h"

#ifndef VELKPROXY_CLI_PATH
#error "the build passes the command's path"
#endif

namespace cli_test {

using runner::Result;

inline constexpr char kPassword[] = "Zebra-Secret-42";
inline const std::string kDefaultShow = key_lines::ShowText();
inline const std::string kOn = "proxy_enabled=yes\nhttp_host=proxy.example\nhttp_port=3128\n";

struct Case;

class Command : public SandboxTest {
protected:
    // Runs `verb` with each case's arguments and input on its configuration.
    static void ExpectCases(const std::string &verb, std::span<const Case> cases);

    void SetUp() override {
        SandboxTest::SetUp();
        // Every name the tests resolve is in the hosts file; any other name
        // fails at once on a loopback name server that is not there.
        sandbox::WriteFile("/etc/hosts",
                           "127.0.0.1 localhost\n"
                           "10.9.8.7 intranet.test\n"
                           "198.51.100.20 public.test\n"
                           "fd00::5 ula.test\n"
                           "2001:db8::50 global6.test\n");
        sandbox::WriteFile("/etc/resolv.conf", "nameserver 127.0.0.1\n");
    }

    static Result Cli(std::vector<std::string> args, const std::string &input = "") {
        args.insert(args.begin(), VELKPROXY_CLI_PATH);
        return runner::Run(args, input);
    }

    // The command run by another user (sandbox::kOtherUid); callers skip
    // when sandbox::CanSwitchUsers() is false.
    static Result CliAsOther(const std::vector<std::string> &args) {
        int fds[2];
        if (::pipe(fds) != 0) return {};
        int status = sandbox::RunAs(sandbox::kOtherUid, sandbox::kOtherGid, [&] {
            Result r = Cli(args);
            std::string text = std::to_string(r.status) + '\n' + std::to_string(r.out.size()) +
                               '\n' + r.out + r.err;
            return ::write(fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size())
                       ? 0
                       : 1;
        });
        ::close(fds[1]);
        std::string text;
        char buf[4096];
        for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
            text.append(buf, static_cast<std::size_t>(n));
        ::close(fds[0]);
        EXPECT_EQ(status, 0) << "as another user: " << text;
        Result r;
        std::size_t first = text.find('\n'), second = text.find('\n', first + 1);
        if (status != 0 || second == std::string::npos) return r;
        r.status = std::stoi(text.substr(0, first));
        std::size_t out_size = std::stoul(text.substr(first + 1, second - first - 1));
        r.out = text.substr(second + 1, out_size);
        r.err = text.substr(second + 1 + out_size);
        return r;
    }

    // Writes the configuration, or removes it for nullptr.
    static void Conf(const std::optional<std::string> &text) {
        if (text)
            WriteConf(*text);
        else
            sandbox::RemoveAll(kConf);
        sandbox::RemoveAll(kCache);
    }
    static void Conf(const char *text) {
        Conf(text ? std::optional<std::string>(text) : std::nullopt);
    }

    // br0 (192.0.2.1/24) bridging veth4; veth0 (198.51.100.7/24) and veth1,
    // a pair, both up; veth2 (203.0.113.9/25) up but its peer veth3 down, so
    // it has no carrier; veth5, veth4's peer, up without an address.
    static void BuildInterfaces() {
        const char *commands[] = {
            "link add veth0 address 02:00:00:00:00:01 type veth peer name veth1 address "
            "02:00:00:00:00:02",
            "link add veth2 address 02:00:00:00:00:03 type veth peer name veth3 address "
            "02:00:00:00:00:04",
            "link add veth4 address 02:00:00:00:00:07 type veth peer name veth5 address "
            "02:00:00:00:00:05",
            "link add br0 address 02:00:00:00:00:06 type bridge",
            "link set veth4 master br0",
            "addr add 198.51.100.7/24 dev veth0",
            "addr add 203.0.113.9/25 dev veth2",
            "addr add 192.0.2.1/24 dev br0",
            "link set veth0 up",
            "link set veth1 up",
            "link set veth2 up",
            "link set veth4 up",
            "link set veth5 up",
            "link set br0 up",
        };
        for (const char *c : commands) ASSERT_TRUE(test_ip::Run(c));
        ASSERT_TRUE(test_ip::WaitRunning({"veth0", "veth1", "veth5", "br0"}));
    }
};

struct Case {
    std::optional<std::string> conf;  // nothing: no /etc/proxy.conf
    std::vector<std::string> args;
    std::string input;
    std::string out;
    int status;
    std::string err;  // a part of standard error; empty: nothing at all
};

// A child that runs beside the test, its standard input, output and error
// on the descriptors given (standard error on `out`).
struct Child {
    pid_t pid = -1;
};

inline Child Start(const std::vector<std::string> &args, int in, int out, bool session) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in, 0);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, out, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    if (session) posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    std::vector<std::string> copy = args;
    std::vector<char *> argv;
    for (auto &a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    Child child;
    int rc = ::posix_spawn(&child.pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) ADD_FAILURE() << "spawn: " << std::strerror(rc);
    return child;
}

inline int Wait(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

inline void ExpectCase(const Case &c, const Result &r) {
    EXPECT_EQ(r.out, c.out) << r;
    EXPECT_EQ(r.status, c.status) << r;
    if (c.err.empty())
        EXPECT_EQ(r.err, "");
    else
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r;
}

inline std::string Joined(const std::vector<std::string> &args) {
    std::string out;
    for (const auto &a : args) out += "[" + a + "]";
    return out;
}

inline void Command::ExpectCases(const std::string &verb, std::span<const Case> cases) {
    for (const Case &c : cases) {
        SCOPED_TRACE(c.conf.value_or("(none)") + " " + Joined(c.args));
        Conf(c.conf);
        std::vector<std::string> args = {verb};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ExpectCase(c, Cli(args, c.input));
    }
}

}  // namespace cli_test

#endif
