// SPDX-License-Identifier: MIT
// set proxy_pwd=-: the password from standard input, never in the
// process's arguments, and on a terminal without echo.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "command_fixture.h"

namespace cli_test {
namespace {

// The conf's proxy_pwd line, or nothing.
std::optional<std::string> SavedPassword() {
    std::istringstream lines(sandbox::ReadFile(kConf).value_or(""));
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("proxy_pwd=", 0) == 0) return line.substr(10);
    return std::nullopt;
}

TEST_F(Command, PasswordFromStandardInputIsItsFirstLine) {
    const struct {
        std::string input;
        int status;
        std::optional<std::string> saved;  // nothing: the file is not written
        const char *message;               // a part of standard error, or ""
    } rows[] = {
        {std::string(kPassword) + "\n", 0, kPassword, ""},
        {kPassword, 0, kPassword, ""},
        // CR LF, or a last line of CR alone, ends the line as LF does.
        {"a b:c\r\n", 0, "a b:c", ""},
        {"pw3\r\nsecond\r\n", 0, "pw3", ""},
        {"pw3\r", 0, "pw3", ""},
        {"\r\n", 0, "", ""},
        {"first\nsecond\n", 0, "first", ""},
        {"\n", 0, "", ""},
        {"-\n", 0, "-", ""},
        {"", 2, std::nullopt, "no password on standard input"},
        {std::string("a\0b\n", 4), 2, std::nullopt, "holds a NUL byte"},
        {"a\rb\n", 2, std::nullopt, "holds a control character"},
        {"a\r\r\n", 2, std::nullopt, "holds a control character"},
        {"tab\there\n", 2, std::nullopt, "holds a control character"},
        {"esc\x1b[2J\n", 2, std::nullopt, "holds a control character"},
        {"del\x7f\n", 2, std::nullopt, "holds a control character"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.input));
        // Of root alone, so that set has no warning to give.
        Conf("other=1\n");
        ASSERT_EQ(::chmod(kConf, 0600), 0);
        Result r = Cli({"set", "proxy_user=alice", "proxy_pwd=-"}, row.input);
        EXPECT_EQ(r.status, row.status) << r;
        EXPECT_EQ(r.out, "");
        if (*row.message == '\0')
            EXPECT_EQ(r.err, "");
        else
            EXPECT_NE(r.err.find(row.message), std::string::npos) << r;
        if (row.saved) {
            EXPECT_EQ(SavedPassword(), row.saved);
            EXPECT_NE(sandbox::ReadFile(kConf).value_or("").find("proxy_user=alice\n"),
                      std::string::npos);
        } else {
            EXPECT_EQ(sandbox::ReadFile(kConf).value_or("(missing)"), "other=1\n");
        }
        EXPECT_EQ(r.err.find(kPassword), std::string::npos) << r;
    }
}

std::string Cmdline(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (char &c : text)
        if (c == '\0') c = ' ';
    return text;
}

// The command line of `pid` once it runs the command, as another user
// reads it (or as the test reads it where it cannot switch users).
std::string CmdlineOnceExecuted(pid_t pid) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Cmdline(pid).find(" set ") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!sandbox::CanSwitchUsers()) return Cmdline(pid);
    int fds[2];
    if (::pipe(fds) != 0) return {};
    int status = sandbox::RunAs(sandbox::kOtherUid, sandbox::kOtherGid, [&] {
        std::string text = Cmdline(pid);
        return ::write(fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0
                                                                                              : 1;
    });
    ::close(fds[1]);
    std::string text;
    char buf[512];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, n);
    ::close(fds[0]);
    EXPECT_EQ(status, 0);
    return text;
}

TEST_F(Command, PasswordFromStandardInputNeverStandsInTheArguments) {
    Conf("other=1\n");
    const struct {
        std::vector<std::string> args;
        bool shown;  // the password on the command line: seen, as documented
    } rows[] = {
        {{"proxy_pwd=-"}, false},
        // The last value wins, so this one waits for its input too.
        {{"proxy_pwd=Zebra-Secret-42", "proxy_pwd=-"}, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(Joined(row.args));
        int in[2];
        ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
        int out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        std::vector<std::string> args = {VELKPROXY_CLI_PATH, "set"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        Child child = Start(args, in[0], out, false);
        ::close(in[0]);
        ::close(out);
        std::string seen = CmdlineOnceExecuted(child.pid);
        EXPECT_NE(seen.find("set proxy_pwd="), std::string::npos) << seen;
        EXPECT_EQ(seen.find(kPassword) != std::string::npos, row.shown) << seen;
        const std::string line = "Other-Secret-8\n";
        EXPECT_EQ(::write(in[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
        ::close(in[1]);
        EXPECT_EQ(Wait(child.pid), 0);
        EXPECT_EQ(SavedPassword(), "Other-Secret-8");
    }
}

// Everything the terminal shows until `until` appears; with `until` empty,
// until it has been quiet for a moment.
std::string ReadTerminal(int master, const std::string &until) {
    std::string seen;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (!until.empty() && seen.find(until) != std::string::npos) break;
        pollfd p = {master, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) {
            if (until.empty()) break;
            continue;
        }
        char buf[256];
        ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0) break;  // EIO once the last holder of the terminal is gone
        seen.append(buf, static_cast<std::size_t>(n));
    }
    return seen;
}

// The sandbox's /dev has no terminals: a devpts instance of the test's own.
::testing::AssertionResult PrivateTerminals() {
    ::mkdir("/dev/pts", 0755);
    if (::mount("devpts", "/dev/pts", "devpts", MS_NOSUID | MS_NOEXEC,
                "newinstance,ptmxmode=0666,mode=0620") != 0)
        return ::testing::AssertionFailure() << "mount devpts: " << std::strerror(errno);
    ::unlink("/dev/ptmx");
    if (::symlink("pts/ptmx", "/dev/ptmx") != 0)
        return ::testing::AssertionFailure() << "symlink /dev/ptmx: " << std::strerror(errno);
    return ::testing::AssertionSuccess();
}

TEST_F(Command, PasswordOnATerminalIsAskedForWithoutEcho) {
    ASSERT_TRUE(PrivateTerminals());
    const struct {
        bool interrupt;  // SIGINT at the prompt instead of a line
        int status;
    } rows[] = {{false, 0}, {true, 128 + SIGINT}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.interrupt ? "interrupted" : "answered");
        Conf("other=1\n");
        int master = -1, slave = -1;
        ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        termios before{};
        ASSERT_EQ(::tcgetattr(slave, &before), 0);
        ASSERT_NE(before.c_lflag & ECHO, 0u);
        Child child = Start({VELKPROXY_CLI_PATH, "set", "proxy_pwd=-"}, slave, slave, true);
        std::string shown = ReadTerminal(master, "Password for the proxy: ");
        ASSERT_NE(shown.find("Password for the proxy: "), std::string::npos) << shown;
        if (row.interrupt) {
            ::kill(child.pid, SIGINT);
        } else {
            std::string line = std::string(kPassword) + "\n";
            ASSERT_EQ(::write(master, line.data(), line.size()), static_cast<ssize_t>(line.size()));
        }
        EXPECT_EQ(Wait(child.pid), row.status);
        shown += ReadTerminal(master, "");
        EXPECT_EQ(shown.find(kPassword), std::string::npos) << shown;
        termios after{};
        ASSERT_EQ(::tcgetattr(slave, &after), 0);
        EXPECT_NE(after.c_lflag & ECHO, 0u) << "echo left off";
        EXPECT_EQ(SavedPassword(), row.interrupt ? std::nullopt : std::optional(kPassword));
        ::close(master);
        ::close(slave);
    }
}

}  // namespace
}  // namespace cli_test
