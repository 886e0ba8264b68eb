// The velkproxy command, run as a user runs it: each test writes the
// configuration (and, where needed, real interfaces in the sandbox's network
// namespace), runs the built command and compares what it printed, its exit
// status and the files it left.
#include <net/if.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"
#include "run.h"

#ifndef VELKPROXY_CLI_PATH
#error "the build passes the command's path"
#endif

namespace {

using runner::Result;

constexpr char kPassword[] = "Zebra-Secret-42";
constexpr char kNoProxyRanges[] =
    "localhost,10.0.0.0/8,127.0.0.0/8,::1,169.254.0.0/16,172.16.0.0/12,192.168.0.0/16,fc00::/6";
constexpr char kDefaultShow[] =
    "proxy_enabled=no\nadv_enabled=no\nbypass_enabled=yes\nauth_enabled=no\n"
    "proxy_user=\nproxy_pwd=********\n"
    "http_host=\nhttp_port=80\nhttps_host=\nhttps_port=443\n";
const std::string kOn = "proxy_enabled=yes\nhttp_host=proxy.example\nhttp_port=3128\n";

class Command : public SandboxTest {
protected:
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

    static std::string IpProgram() {
        for (const char *path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
            if (::access(path, X_OK) == 0) return path;
        return "ip";
    }

    static void Ip(const std::string &command) {
        std::vector<std::string> args = {IpProgram()};
        std::istringstream words(command);
        for (std::string w; words >> w;) args.push_back(w);
        Result r = runner::Run(args);
        ASSERT_EQ(r.status, 0) << "ip " << command << "\n" << r;
    }

    static bool Running(const char *name) {
        int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq ifr{};
        std::strncpy(ifr.ifr_name, name, IFNAMSIZ - 1);
        bool running =
            s >= 0 && ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0 && (ifr.ifr_flags & IFF_RUNNING) != 0;
        if (s >= 0) ::close(s);
        return running;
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
        for (const char *c : commands) ASSERT_NO_FATAL_FAILURE(Ip(c));
        // Carrier comes a moment after the link is up.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (const char *name : {"veth0", "veth1", "veth5", "br0"}) {
            while (!Running(name) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ASSERT_TRUE(Running(name)) << name << " never got a carrier";
        }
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

void ExpectCase(const Case &c, const Result &r) {
    EXPECT_EQ(r.out, c.out) << r;
    EXPECT_EQ(r.status, c.status) << r;
    if (c.err.empty())
        EXPECT_EQ(r.err, "");
    else
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r;
}

std::string Joined(const std::vector<std::string> &args) {
    std::string out;
    for (const auto &a : args) out += "[" + a + "]";
    return out;
}

TEST_F(Command, VersionAndHelpAnswerOnStandardOutput) {
    Result version = Cli({"--version"});
    EXPECT_EQ(version.out, "velkproxy " VELKPROXY_VERSION_TEXT "\n");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.err, "");

    const std::vector<std::vector<std::string>> rows = {
        {"--help"},         {"-h"},
        {"url", "--help"},  {"host", "-h"},
        {"show", "--help"}, {"set", "--help"},
        {"auth", "--help"}, {"interfaces", "--help"},
        {"env", "--help"},  {"url", "http://public.test/", "--help"},
    };
    for (const auto &args : rows) {
        SCOPED_TRACE(Joined(args));
        Result r = Cli(args);
        std::string expected =
            args[0][0] == '-' ? "Usage: velkproxy VERB" : "Usage: velkproxy " + args[0];
        EXPECT_EQ(r.out.rfind(expected, 0), 0u) << r;
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
    }
    // Help answers without looking at the configuration.
    EXPECT_FALSE(sandbox::Exists(kCache));
}

TEST_F(Command, WrongUsageExitsTwoWithAMessageAndNoAnswer) {
    const std::vector<std::vector<std::string>> rows = {
        {},
        {"frobnicate"},
        {"--verbose"},
        {"show", "extra"},
        {"show", "--bogus"},
        {"show", "--show-password=yes"},
        {"auth", "x"},
        {"interfaces", "--mode"},
        {"interfaces", "--mode", "sideways"},
        {"interfaces", "--mode=masters"},
        {"env", "--with-credential=yes"},
        {"set"},
        {"url", "-x"},
    };
    for (const auto &args : rows) {
        SCOPED_TRACE(Joined(args));
        Result r = Cli(args);
        EXPECT_EQ(r.status, 2) << r;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("velkproxy"), std::string::npos) << r;
    }
}

TEST_F(Command, AnswerThatCannotBeWrittenExitsOne) {
    Conf(kOn);
    for (const char *verb : {"show", "env", "--version"}) {
        SCOPED_TRACE(verb);
        Result r = runner::Run(
            {"/bin/sh", "-c", "exec \"$0\" \"$1\" >/dev/full", VELKPROXY_CLI_PATH, verb});
        EXPECT_EQ(r.status, 1) << r;
        EXPECT_NE(r.err.find("cannot write to standard output: No space left on device"),
                  std::string::npos)
            << r;
    }
}

TEST_F(Command, UrlPrintsDirectOrTheProxyForEachUrl) {
    const std::string long_host(200, 'a');
    const std::string long_conf = "proxy_enabled=yes\nhttp_host=" + long_host + ".example\n";
    const std::string adv = kOn + "adv_enabled=yes\nhttps_host=secure.example\nhttps_port=8443\n";
    const std::string v6 =
        "proxy_enabled=yes\nhttp_host=2001:db8::1\nhttp_port=8080\n"
        "adv_enabled=yes\nhttps_host=[2001:db8::2]\nhttps_port=\n";
    const Case rows[] = {
        // Proxy off: direct, even for a name that cannot be resolved.
        {std::nullopt,
         {"http://example.com/", "https://10.1.2.3/"},
         "",
         "direct://\ndirect://\n",
         0,
         ""},
        {kOn,
         {"http://public.test/", "http://intranet.test/", "https://10.1.2.3/",
          "http://ula.test:8080/x", "HTTP://127.0.0.1/"},
         "",
         "http://proxy.example:3128\ndirect://\ndirect://\ndirect://\ndirect://\n",
         0,
         ""},
        {(kOn + "bypass_enabled=no\n"),
         {"http://10.1.2.3/", "https://intranet.test/", "http://nonexistent.test/"},
         "",
         "http://proxy.example:3128\nhttp://proxy.example:3128\nhttp://proxy.example:3128\n",
         0,
         ""},
        {adv,
         {"https://public.test/", "http://public.test/", "ftp://public.test/", "public.test:21"},
         "",
         "http://secure.example:8443\nhttp://proxy.example:3128\nhttp://proxy.example:3128\n"
         "http://proxy.example:3128\n",
         0,
         ""},
        // No HTTPS host: https URLs go direct, whatever their host.
        {(kOn + "adv_enabled=yes\n"),
         {"https://public.test/", "https://nonexistent.test/", "http://public.test/"},
         "",
         "direct://\ndirect://\nhttp://proxy.example:3128\n",
         0,
         ""},
        {v6,
         {"http://public.test/", "https://public.test/"},
         "",
         "http://[2001:db8::1]:8080\nhttp://[2001:db8::2]:443\n",
         0,
         ""},
        {"proxy_enabled=yes\nhttp_host=proxy.example\nhttp_port=\n",
         {"http://public.test/"},
         "",
         "http://proxy.example:80\n",
         0,
         ""},
        {long_conf, {"http://public.test/"}, "", "http://" + long_host + ".example:80\n", 0, ""},
        // A host that cannot be resolved is reached through the proxy.
        {kOn,
         {"http://public.test/", "http://nonexistent.test/", "http://intranet.test/"},
         "",
         "http://proxy.example:3128\nhttp://proxy.example:3128\ndirect://\n",
         0,
         ""},
        // A URL that cannot be decided (no host) keeps its line, empty.
        {kOn,
         {"http://public.test/", "http://:80/", "http://intranet.test/"},
         "",
         "http://proxy.example:3128\n\ndirect://\n",
         1,
         "velkproxy: http://:80/: "},
        // Standard input: one URL a line; empty lines and CR LF ends.
        {kOn,
         {},
         "http://public.test/\n\nhttp://intranet.test/\r\nhttps://10.1.2.3/",
         "http://proxy.example:3128\ndirect://\ndirect://\n",
         0,
         ""},
        {kOn, {"--", "-direct-"}, "", "http://proxy.example:3128\n", 0, ""},
    };
    for (const Case &c : rows) {
        SCOPED_TRACE(c.conf.value_or("(none)") + " " + Joined(c.args));
        Conf(c.conf);
        std::vector<std::string> args = {"url"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ExpectCase(c, Cli(args, c.input));
    }
}

TEST_F(Command, HostPrintsTheBypassDecision) {
    const Case rows[] = {
        {kOn,
         {"public.test", "intranet.test", "127.0.0.1", "ula.test", "fe80::1", "global6.test", "::1",
          "::ffff:10.1.2.3", "nonexistent.test"},
         "",
         "proxy\nbypass\nbypass\nbypass\nbypass\nproxy\nbypass\nbypass\nproxy\n",
         0,
         ""},
        // No host cannot be decided.
        {kOn, {"public.test", "", "::1"}, "", "proxy\n\nbypass\n", 1, "velkproxy: : "},
        // The decision ignores the proxy switch: bypass defaults to on.
        {std::nullopt, {"public.test", "10.0.0.1"}, "", "proxy\nbypass\n", 0, ""},
        {"bypass_enabled=no\n", {"nonexistent.test", "10.1.2.3"}, "", "proxy\nproxy\n", 0, ""},
        {kOn, {}, "intranet.test\npublic.test\n", "bypass\nproxy\n", 0, ""},
    };
    for (const Case &c : rows) {
        SCOPED_TRACE(c.conf.value_or("(none)") + " " + Joined(c.args));
        Conf(c.conf);
        std::vector<std::string> args = {"host"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ExpectCase(c, Cli(args, c.input));
    }
}

TEST_F(Command, ShowPrintsEveryKeyAsTheLibraryLoadsIt) {
    const std::string full =
        "proxy_enabled=YES\nadv_enabled=yes\nbypass_enabled=\nauth_enabled=on\n"
        "proxy_user=alice\nproxy_pwd=" +
        std::string(kPassword) +
        "\nhttp_host=old\nhttp_host=proxy.example\nhttp_port=3128\n"
        "https_host=secure.example\nhttps_port=\nunknown=1\n";
    const std::string full_out =
        "proxy_enabled=yes\nadv_enabled=yes\nbypass_enabled=no\nauth_enabled=no\n"
        "proxy_user=alice\nproxy_pwd=********\n"
        "http_host=proxy.example\nhttp_port=3128\nhttps_host=secure.example\nhttps_port=\n";
    std::string shown = full_out;
    shown.replace(shown.find("********"), 8, kPassword);
    const Case rows[] = {
        {std::nullopt, {}, "", kDefaultShow, 0, ""},   {"", {}, "", kDefaultShow, 0, ""},
        {"proxy_pwd=\n", {}, "", kDefaultShow, 0, ""}, {full, {}, "", full_out, 0, ""},
        {full, {"--show-password"}, "", shown, 0, ""},
    };
    for (const Case &c : rows) {
        SCOPED_TRACE(c.conf.value_or("(none)") + " " + Joined(c.args));
        Conf(c.conf);
        std::vector<std::string> args = {"show"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ExpectCase(c, Cli(args));
    }
}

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
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(sandbox::ReadFile(kConf).value_or("(missing)"), row.expected);
    }
}

TEST_F(Command, RefusedSetChangesNothingAndNamesTheArgument) {
    const char *initials[] = {
        nullptr,
        "proxy_enabled=no\r\nno equals sign here\nhttp_host=a\nhttp_host=b\nlast=no-line-feed",
    };
    const struct {
        std::vector<std::string> args;
        const char *message;
    } rows[] = {
        {{"nokey=1"}, "unknown key 'nokey'"},
        {{"Proxy_enabled=yes"}, "unknown key 'Proxy_enabled'"},
        {{"http_port=1", "=x"}, "unknown key ''"},
        {{"proxy_enabled=maybe"}, "proxy_enabled takes yes or no, not 'maybe'"},
        {{"bypass_enabled=YES"}, "bypass_enabled takes yes or no"},
        {{"adv_enabled="}, "adv_enabled takes yes or no"},
        {{"proxy_user=a\nb"}, "the value of proxy_user holds a line feed"},
        {{"http_host=fine", "https_port=1\n"}, "the value of https_port holds a line feed"},
        {{"http_host"}, "argument 1 is not KEY=VALUE"},
        {{"auth_enabled=yes", "proxy_user=x", "http_host"}, "argument 3 is not KEY=VALUE"},
    };
    for (const char *initial : initials) {
        for (const auto &row : rows) {
            SCOPED_TRACE(std::string(initial ? "with a file " : "without a file ") +
                         Joined(row.args));
            Conf(initial);
            std::vector<std::string> args = {"set"};
            args.insert(args.end(), row.args.begin(), row.args.end());
            Result r = Cli(args);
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

// A load that could not read the configuration gives the defaults; set must
// not save them over the real values.
TEST_F(Command, SetNeverSavesWhatAFailedLoadGave) {
    const std::string before = kOn + "auth_enabled=yes\nproxy_pwd=" + kPassword + "\n";
    const struct {
        const char *name;
        void (*fault)();
    } rows[] = {
        {"the configuration cannot be read", [] { MakeConfUnreadable(); }},
        // A trusted cache wins over the file; an empty one gives no line.
        {"a trusted empty cache", [] { sandbox::WriteFile(kCache, "", 0644); }},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        ::umount2(kConf, MNT_DETACH);
        Conf(before.c_str());
        row.fault();
        Result r = Cli({"set", "proxy_user=bob", "https_host=secure.example"});
        ::umount2(kConf, MNT_DETACH);
        EXPECT_EQ(r.status, 1) << r;
        EXPECT_NE(r.err.find("set: cannot read /etc/proxy.conf; nothing changed"),
                  std::string::npos)
            << r;
        EXPECT_EQ(sandbox::ReadFile(kConf).value_or("(missing)"), before);
        EXPECT_FALSE(sandbox::Exists(kConfNew));
    }
    // Once it can be read, the same command saves.
    Conf(before.c_str());
    Result r = Cli({"set", "proxy_user=bob"});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_NE(sandbox::ReadFile(kConf).value_or("").find("proxy_user=bob\n"), std::string::npos);
}

// Another local user plants a non-empty directory at the cache path and
// takes it away again, over and over, while the administrator changes the
// user: no save ever loses a value of the configuration.
TEST_F(Command, SetKeepsEveryValueWhileTheCachePathIsAttacked) {
    Conf(kOn + "auth_enabled=yes\nproxy_pwd=" + kPassword + "\n");
    pid_t attacker = ::fork();
    ASSERT_GE(attacker, 0);
    if (attacker == 0) {
        if (sandbox::CanSwitchUsers() &&
            (::setgid(sandbox::kOtherGid) != 0 || ::setuid(sandbox::kOtherUid) != 0))
            ::_exit(125);
        const std::string entry = std::string(kCache) + "/x";
        for (unsigned i = 0;; ++i) {
            if (::mkdir(kCache, 0755) == 0) {
                int fd = ::open(entry.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
                if (fd >= 0) ::close(fd);
                ::usleep(i % 7 * 150);
                ::unlink(entry.c_str());
                ::rmdir(kCache);
            }
            ::usleep(i % 5 * 100);
        }
    }
    int saved = 0, refreshes_failed = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
        const std::string user = "admin" + std::to_string(i);
        Result r = Cli({"set", "proxy_user=" + user});
        const std::string text = sandbox::ReadFile(kConf).value_or("");
        SCOPED_TRACE(testing::Message() << "round " << i << "\n" << r << "\n" << text);
        EXPECT_NE(text.find("proxy_enabled=yes\n"), std::string::npos);
        EXPECT_NE(text.find("auth_enabled=yes\n"), std::string::npos);
        EXPECT_NE(text.find(std::string("proxy_pwd=") + kPassword + "\n"), std::string::npos);
        EXPECT_NE(text.find("http_host=proxy.example\n"), std::string::npos);
        // A save whose refresh after the rename failed has still saved.
        EXPECT_NE(text.find("proxy_user=" + user + "\n"), std::string::npos);
        if (r.status == 0) {
            ++saved;
        } else {
            EXPECT_NE(r.err.find("cannot save the policy (proxy_user): Write data to the device "
                                 "failed"),
                      std::string::npos);
            ++refreshes_failed;
        }
        if (HasFailure()) break;
    }
    ::kill(attacker, SIGKILL);
    int status;
    ::waitpid(attacker, &status, 0);
    EXPECT_GT(saved + refreshes_failed, 0);
    std::printf("attack: %d saves, %d of them with a failed refresh after the rename\n",
                saved + refreshes_failed, refreshes_failed);
}

TEST_F(Command, AuthPrintsTheCredentialOnlyWhenProxyAndAuthAreOn) {
    const std::string long_pwd(300, 'p');
    const std::string long_conf =
        "proxy_enabled=yes\nauth_enabled=yes\nproxy_user=u\nproxy_pwd=" + long_pwd + "\n";
    const Case rows[] = {
        {"proxy_enabled=yes\nauth_enabled=yes\nproxy_user=alice\nproxy_pwd=p:w rd\n",
         {},
         "",
         "alice:p:w rd\n",
         0,
         ""},
        {"proxy_enabled=yes\nauth_enabled=yes\n", {}, "", ":\n", 0, ""},
        {long_conf, {}, "", "u:" + long_pwd + "\n", 0, ""},
        {"proxy_enabled=yes\nauth_enabled=no\nproxy_user=alice\nproxy_pwd=x\n", {}, "", "", 0, ""},
        {"proxy_enabled=no\nauth_enabled=yes\nproxy_user=alice\nproxy_pwd=x\n", {}, "", "", 0, ""},
        {std::nullopt, {}, "", "", 0, ""},
    };
    for (const Case &c : rows) {
        SCOPED_TRACE(c.conf.value_or("(none)"));
        Conf(c.conf);
        ExpectCase(c, Cli({"auth"}));
    }
}

TEST_F(Command, PasswordIsPrintedOnlyWhereItIsAskedFor) {
    const std::string conf = kOn + "auth_enabled=yes\nproxy_user=alice\nproxy_pwd=" + kPassword +
                             "\nhttps_host=secure.example\n";
    const std::string new_password = "Quagga-New-7";
    const std::vector<std::vector<std::string>> silent = {
        {"show"},
        {"env"},
        {"url", "http://public.test/"},
        {"host", "public.test"},
        {"interfaces"},
        {"set", "proxy_pwd=" + new_password + "\nx"},
        {"set", new_password},
        {"set", "proxy_pwd", kPassword},
        {"set", "http_port=3129"},
        {"show"},
    };
    Conf(conf.c_str());
    for (const auto &args : silent) {
        SCOPED_TRACE(Joined(args));
        Result r = Cli(args);
        EXPECT_EQ(r.out.find(kPassword), std::string::npos) << r;
        EXPECT_EQ(r.err.find(kPassword), std::string::npos) << r;
        EXPECT_EQ(r.out.find(new_password), std::string::npos) << r;
        EXPECT_EQ(r.err.find(new_password), std::string::npos) << r;
    }
    // And it is there to be printed: the checks above could fail.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"show", "--show-password"},
          {"env", "--with-credential"},
          {"auth"}}) {
        SCOPED_TRACE(Joined(args));
        Result r = Cli(args);
        EXPECT_NE(r.out.find(kPassword), std::string::npos) << r;
    }
}

TEST_F(Command, InterfacesListsTheUsableInterfacesInEveryMode) {
    ASSERT_NO_FATAL_FAILURE(BuildInterfaces());
    // The loopback, a bridge port and an interface that is down are never
    // listed; without bonds or VLANs the modes agree.
    const std::string expected =
        "br0 02:00:00:00:00:06 192.0.2.1 255.255.255.0 running\n"
        "veth0 02:00:00:00:00:01 198.51.100.7 255.255.255.0 running\n"
        "veth1 02:00:00:00:00:02 - - running\n"
        "veth2 02:00:00:00:00:03 203.0.113.9 255.255.255.128 not-running\n"
        "veth5 02:00:00:00:00:05 - - running\n";
    const std::vector<std::vector<std::string>> rows = {
        {"interfaces"},
        {"interfaces", "--mode", "no-slave"},
        {"interfaces", "--mode=no-master"},
        {"interfaces", "--mode", "all"},
    };
    for (const auto &args : rows) {
        SCOPED_TRACE(Joined(args));
        Result r = Cli(args);
        EXPECT_EQ(r.out, expected) << r;
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(Command, EnvPrintsTheProxyVariablesForAShell) {
    const std::string adv = kOn + "adv_enabled=yes\nhttps_host=secure.example\nhttps_port=8443\n";
    const std::string ranges = std::string("export no_proxy='") + kNoProxyRanges + "'\n";
    const std::string auth = kOn + "auth_enabled=yes\nproxy_user=alice\nproxy_pwd=secret\n";
    const Case rows[] = {
        {std::nullopt, {}, "", "unset http_proxy\nunset https_proxy\nunset no_proxy\n", 0, ""},
        // Bypass does not matter while the proxy is off.
        {"proxy_enabled=no\nhttp_host=proxy.example\n",
         {},
         "",
         "unset http_proxy\nunset https_proxy\nunset no_proxy\n",
         0,
         ""},
        {(kOn + "bypass_enabled=no\n"),
         {},
         "",
         "export http_proxy='http://proxy.example:3128'\n"
         "export https_proxy='http://proxy.example:3128'\nunset no_proxy\n",
         0,
         ""},
        {kOn,
         {},
         "",
         "export http_proxy='http://proxy.example:3128'\n"
         "export https_proxy='http://proxy.example:3128'\n" +
             ranges,
         0,
         ""},
        {adv,
         {},
         "",
         "export http_proxy='http://proxy.example:3128'\n"
         "export https_proxy='http://secure.example:8443'\n" +
             ranges,
         0,
         ""},
        {(kOn + "adv_enabled=yes\n"),
         {},
         "",
         "export http_proxy='http://proxy.example:3128'\nunset https_proxy\n" + ranges,
         0,
         ""},
        {"proxy_enabled=yes\nadv_enabled=yes\nhttps_host=secure.example\n",
         {},
         "",
         "unset http_proxy\nexport https_proxy='http://secure.example:443'\n" + ranges,
         0,
         ""},
        {"proxy_enabled=yes\nbypass_enabled=no\nhttp_host=2001:db8::1\nhttp_port=8080\n",
         {},
         "",
         "export http_proxy='http://[2001:db8::1]:8080'\n"
         "export https_proxy='http://[2001:db8::1]:8080'\nunset no_proxy\n",
         0,
         ""},
        {auth,
         {},
         "",
         "export http_proxy='http://proxy.example:3128'\n"
         "export https_proxy='http://proxy.example:3128'\n" +
             ranges,
         0,
         "--with-credential"},
        {auth,
         {"--with-credential"},
         "",
         "export http_proxy='http://alice:secret@proxy.example:3128'\n"
         "export https_proxy='http://alice:secret@proxy.example:3128'\n" +
             ranges,
         0,
         ""},
        // A credential that the proxy does not want is not added.
        {(kOn + "proxy_user=alice\nproxy_pwd=secret\n"),
         {"--with-credential"},
         "",
         "export http_proxy='http://proxy.example:3128'\n"
         "export https_proxy='http://proxy.example:3128'\n" +
             ranges,
         0,
         ""},
    };
    for (const Case &c : rows) {
        SCOPED_TRACE(c.conf.value_or("(none)") + " " + Joined(c.args));
        Conf(c.conf);
        std::vector<std::string> args = {"env"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ExpectCase(c, Cli(args));
    }
}

TEST_F(Command, EnvNoProxyHoldsTheSubnetsOfRunningInterfaces) {
    ASSERT_NO_FATAL_FAILURE(BuildInterfaces());
    Conf(kOn);
    Result r = Cli({"env"});
    EXPECT_EQ(r.out,
              "export http_proxy='http://proxy.example:3128'\n"
              "export https_proxy='http://proxy.example:3128'\n"
              "export no_proxy='" +
                  std::string(kNoProxyRanges) + ",192.0.2.0/24,198.51.100.0/24'\n")
        << r;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // The library decides the same for hosts on those subnets, and for one
    // on the subnet of the interface without carrier.
    r = Cli({"host", "192.0.2.77", "198.51.100.20", "203.0.113.10"});
    EXPECT_EQ(r.out, "bypass\nbypass\nproxy\n") << r;
}

// What a POSIX shell holds after eval of the output: the three variables
// as exported to a child, or absent.
std::map<std::string, std::string> ShellReadBack(const std::string &script_input) {
    Result r = runner::Run({"/bin/sh", "-c", "eval \"$(cat)\" || exit 9; exec env"}, script_input,
                           {"http_proxy=stale", "https_proxy=stale", "no_proxy=stale"});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.err, "");
    std::map<std::string, std::string> vars;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        for (const char *name : {"http_proxy", "https_proxy", "no_proxy"}) {
            std::string prefix = std::string(name) + "=";
            if (line.rfind(prefix, 0) == 0) vars[name] = line.substr(prefix.size());
        }
    }
    return vars;
}

TEST_F(Command, EnvOutputReadsBackInAShellAsMeant) {
    const std::string odd =
        "proxy_enabled=yes\nhttp_host=pro'xy.example\nhttp_port=3128\nauth_enabled=yes\n"
        "proxy_user=al ice@x\nproxy_pwd=p'a:s$s%w\"d\\`$(id)\n";
    const std::string odd_url =
        "http://al%20ice%40x:p%27a%3As%24s%25w%22d%5C%60%24%28id%29@pro'xy.example:3128";
    const struct {
        std::optional<std::string> conf;
        std::vector<std::string> args;
        std::map<std::string, std::string> vars;
    } rows[] = {
        {odd,
         {"--with-credential"},
         {{"http_proxy", odd_url}, {"https_proxy", odd_url}, {"no_proxy", kNoProxyRanges}}},
        {(kOn + "bypass_enabled=no\n"),
         {},
         {{"http_proxy", "http://proxy.example:3128"},
          {"https_proxy", "http://proxy.example:3128"}}},
        {std::nullopt, {}, {}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.conf.value_or("(none)"));
        Conf(row.conf);
        std::vector<std::string> args = {"env"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        Result r = Cli(args);
        ASSERT_EQ(r.status, 0) << r;
        EXPECT_EQ(ShellReadBack(r.out), row.vars) << r;
    }
}

}  // namespace
