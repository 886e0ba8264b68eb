// set: values checked before anything changes, one save per record, and
// the password from standard input, on a terminal without echo.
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

TEST_F(Command, SetSavesEachTouchedRecordOnce) {
    // The order of the lines tells which saves ran: each save writes its
    // own keys first and carries the others over behind them.
    const struct {
        const char *initial;
        std::vector<std::string> args;
        const char *expected;
    } rows[] = {
        {nullptr,
         {"proxy_enabled=yes", "http_host=proxy.example", "http_port=3128"},
         "http_host=proxy.example\nhttp_port=3128\nproxy_user=\nproxy_pwd=\nproxy_enabled=yes\n"
         "adv_enabled=no\nbypass_enabled=yes\nauth_enabled=no\n"},
        {"other=1\nproxy_enabled=no\nhttp_host=old\n",
         {"proxy_enabled=yes", "https_port=8443", "http_host=new", "proxy_user=u"},
         "https_host=\nhttps_port=8443\nhttp_host=new\nhttp_port=80\nproxy_user=u\nproxy_pwd=\n"
         "proxy_enabled=yes\nadv_enabled=no\nbypass_enabled=yes\nauth_enabled=no\nother=1\n"},
        {"proxy_enabled=yes\nhttp_host=a\n",
         {"http_port=8080"},
         "http_host=a\nhttp_port=8080\nproxy_enabled=yes\n"},
        {"x=1\n",
         {"proxy_user=a", "auth_enabled=yes", "proxy_user=b"},
         "proxy_user=b\nproxy_pwd=\nproxy_enabled=no\nadv_enabled=no\nbypass_enabled=yes\n"
         "auth_enabled=yes\nx=1\n"},
        {nullptr,
         {"proxy_pwd=a=b c\r", "https_host="},
         "https_host=\nhttps_port=443\nproxy_user=\nproxy_pwd=a=b c\r\nproxy_enabled=no\n"
         "adv_enabled=no\nbypass_enabled=yes\nauth_enabled=no\n"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(Joined(row.args));
        Conf(row.initial);
        std::vector<std::string> args = {"set"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        Result r = Cli(args);
        EXPECT_EQ(r.status, 0) << r;
        EXPECT_EQ(r.out, "");
        // A password given here is warned about, never echoed.
        if (row.args[0].rfind("proxy_pwd=", 0) == 0)
            EXPECT_NE(r.err.find("proxy_pwd=- reads it from standard input"), std::string::npos)
                << r;
        else
            EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.err.find("a=b c"), std::string::npos) << r;
        EXPECT_EQ(sandbox::ReadFile(kConf).value_or("(missing)"), row.expected);
    }
}

struct Refusal {
    std::vector<std::string> args;
    const char *message;
};

// Each refused before anything is read or written, in every position.
const Refusal kRefusals[] = {
    {{"nokey=1"}, "unknown key 'nokey'"},
    {{"Proxy_enabled=yes"}, "unknown key 'Proxy_enabled'"},
    {{"http_port=1", "=x"}, "unknown key ''"},
    {{"http_host"}, "argument 1 is not KEY=VALUE"},
    {{"auth_enabled=yes", "proxy_user=x", "http_host"}, "argument 3 is not KEY=VALUE"},
    {{"http_host=http://proxy.example:3128"}, "'http://proxy.example:3128' is a URL, not a host"},
    {{"http_host=proxy.example/x"}, "'proxy.example/x' holds a path"},
    {{"http_host=proxy.example "}, "holds a blank"},
    {{"https_host= proxy.example"}, "holds a blank"},
    {{"http_host=proxy\texample"}, "holds a blank or a control character"},
    {{"http_host=proxy.example:3128"}, "'proxy.example:3128' holds a port"},
    {{"https_host=[2001:db8::1]:8080"}, "holds a port"},
    {{"https_host=[2001:db8::1"}, "has no closing bracket"},
    {{"https_host=[proxy.example]"}, "is not an IPv6 address in brackets"},
    {{"http_host=2001:db8::zz"}, "is not an IPv6 address"},
    {{"http_host=alice@proxy.example"}, "holds a user"},
    {{"http_host=proxy..example"}, "has an empty label"},
    {{"http_host=prox*y"}, "holds a character that no host name has"},
    {{"http_port=0"}, "http_port: '0' is not a port number (1 to 65535)"},
    {{"http_port=65536"}, "'65536' is not a port number"},
    {{"https_port=99999"}, "'99999' is not a port number"},
    {{"http_port=notaport"}, "'notaport' is not a port number"},
    {{"http_port=-1"}, "is not a port number"},
    {{"http_port=80 "}, "is not a port number"},
    {{"proxy_enabled=maybe"}, "proxy_enabled: 'maybe' takes yes or no"},
    {{"bypass_enabled=YES"}, "bypass_enabled: 'YES' takes yes or no"},
    {{"adv_enabled="}, "adv_enabled: '' takes yes or no"},
    {{"auth_enabled=yes "}, "takes yes or no"},
    {{"proxy_user=al:ice"}, "proxy_user: 'al:ice' holds a colon"},
    {{"proxy_user=a\nb"}, "the value of proxy_user holds a line feed"},
    {{"http_host=fine", "https_port=1\n"}, "the value of https_port holds a line feed"},
    {{"proxy_pwd=-", "proxy_pwd=-"}, "standard input holds one password"},
    // Refused after a good value: nothing of the good one is saved either.
    {{"http_host=proxy.example", "http_port=3128", "proxy_enabled=on"}, "takes yes or no"},
};

TEST_F(Command, RefusedSetChangesNothingAndNamesTheArgument) {
    const char *initials[] = {
        nullptr,
        "proxy_enabled=no\r\nno equals sign here\nhttp_host=a\nhttp_host=b\nlast=no-line-feed",
    };
    for (const char *initial : initials) {
        for (const Refusal &row : kRefusals) {
            SCOPED_TRACE(std::string(initial ? "with a file " : "without a file ") +
                         Joined(row.args));
            Conf(initial);
            std::vector<std::string> args = {"set"};
            args.insert(args.end(), row.args.begin(), row.args.end());
            // Input that a read of the password would take.
            Result r = Cli(args, "Never-Read-1\n");
            EXPECT_EQ(r.status, 2) << r;
            EXPECT_EQ(r.out, "");
            EXPECT_NE(r.err.find(row.message), std::string::npos) << r;
            EXPECT_NE(r.err.find("nothing changed"), std::string::npos) << r;
            if (initial == nullptr)
                EXPECT_FALSE(sandbox::Exists(kConf));
            else
                EXPECT_EQ(sandbox::ReadFile(kConf).value_or("(missing)"), initial);
            // Refused before anything was read: not even the cache was built.
            EXPECT_FALSE(sandbox::Exists(kCache));
            EXPECT_FALSE(sandbox::Exists(kConfNew));
        }
    }
}

TEST_F(Command, SetTakesEveryValueThatCanWork) {
    const struct {
        const char *arg;
        const char *line;  // as the file then holds it
    } rows[] = {
        {"http_host=proxy.example", "http_host=proxy.example"},
        {"http_host=Proxy-1.Example.", "http_host=Proxy-1.Example."},
        {"http_host=my_proxy", "http_host=my_proxy"},
        {"http_host=10.0.0.1", "http_host=10.0.0.1"},
        {"http_host=2001:db8::1", "http_host=2001:db8::1"},
        {"http_host=[2001:db8::1]", "http_host=[2001:db8::1]"},
        {"http_host=::ffff:192.0.2.1", "http_host=::ffff:192.0.2.1"},
        {"http_host=", "http_host="},
        {"http_port=1", "http_port=1"},
        {"http_port=65535", "http_port=65535"},
        {"https_port=", "https_port="},
        {"proxy_enabled=yes", "proxy_enabled=yes"},
        {"proxy_enabled=no", "proxy_enabled=no"},
        {"proxy_user=", "proxy_user="},
        {"proxy_user=DOMAIN\\alice", "proxy_user=DOMAIN\\alice"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.arg);
        Conf(nullptr);
        Result r = Cli({"set", row.arg});
        EXPECT_EQ(r.status, 0) << r;
        EXPECT_EQ(r.err, "");
        std::string file = sandbox::ReadFile(kConf).value_or("");
        EXPECT_NE(("\n" + file).find(std::string("\n") + row.line + "\n"), std::string::npos)
            << file;
    }
}

TEST_F(Command, FailedSaveExitsOneWithTheStatusMessage) {
    const std::string before = kOn + "other=1\n";
    Conf(before.c_str());
    // A directory where the save's temporary file must go.
    ASSERT_EQ(::mkdir(kConfNew, 0755), 0);
    Result r = Cli({"set", "proxy_enabled=no", "proxy_user=bob"});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("cannot save the policy (proxy_enabled, proxy_user): "
                         "Write data to the device failed"),
              std::string::npos)
        << r;
    EXPECT_EQ(sandbox::ReadFile(kConf).value_or("(missing)"), before);

    r = Cli({"set", "https_host=secure.example"});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_NE(r.err.find("cannot save the HTTPS proxy (https_host)"), std::string::npos) << r;
    EXPECT_EQ(sandbox::ReadFile(kConf).value_or("(missing)"), before);
}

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
        {"a b:c\r\n", 0, "a b:c\r", ""},
        {"first\nsecond\n", 0, "first", ""},
        {"\n", 0, "", ""},
        {"-\n", 0, "-", ""},
        {"", 2, std::nullopt, "no password on standard input"},
        {std::string("a\0b\n", 4), 2, std::nullopt, "holds a NUL byte"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.input));
        Conf("other=1\n");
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
