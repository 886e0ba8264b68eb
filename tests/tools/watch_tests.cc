// SPDX-License-Identifier: MIT
// watch against real changes: the configuration saved and edited by hand,
// /etc/hosts, and a veth pair that comes, gets an address, goes down and
// goes away.  Each change must rewrite the files whose text it changes, once
// and atomically, run the command once, and print one line.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "command_fixture.h"
#include "mounts.h"

namespace cli_test {
namespace {

using Clock = std::chrono::steady_clock;

// The kept files share /tmp/run, which SetUp makes, so one directory listing can show whether a
// stray file was left beside them.
constexpr char kEnvFile[] = "/tmp/run/proxy.env";
constexpr char kCredentialFile[] = "/tmp/run/proxy-credential.env";
constexpr char kPacFile[] = "/tmp/run/proxy.pac";
// The command given to --exec in the first test appends one line here per run, so the newlines in
// it are the number of runs.
constexpr char kExecLog[] = "/tmp/run/exec.log";
// How long a change may take to reach the files: generous, since the
// machine is shared; the figures themselves are printed.
constexpr auto kBound = std::chrono::seconds(5);

// The texts of a JSON array member of one line; our paths need no escapes.
std::set<std::string> Member(const std::string &line, const std::string &name) {
    // The result is empty both for a member that is absent and for an empty array, so a comparison
    // with {} accepts either. As a set, it ignores the order of the paths.
    std::set<std::string> out;
    std::size_t at = line.find("\"" + name + "\":[");
    if (at == std::string::npos) return out;
    // The 4 counts the two quotes, the colon and the bracket around the name: for
    // "changed":["start"] it skips 7 + 4 = 11 characters and leaves "start"] and what follows.
    std::string list = line.substr(at + name.size() + 4);
    list = list.substr(0, list.find(']'));
    std::istringstream items(list);
    // Splitting at commas and cutting at the first ']' works only while no text holds either
    // character. An item shorter than its two quotes is dropped, since size() - 2 would wrap
    // around.
    for (std::string item; std::getline(items, item, ',');)
        if (item.size() >= 2) out.insert(item.substr(1, item.size() - 2));
    return out;
}

// One watch runs as a child with its output on a pipe. A test calls StartWatch, takes the first
// line with NextLine, then makes its changes through Expect, each starting from the state the last
// one left. It ends the child with SIGTERM and sets child_.pid to -1.
class Watch : public Command {
protected:
    void SetUp() override {
        Command::SetUp();
        // A fatal failure in the base SetUp returns from that function alone, so it has to be
        // asked for here before anything is built on the sandbox.
        if (HasFatalFailure()) return;
        // An existing directory fails this too, so each test must start with a /tmp that holds no
        // earlier run.
        ASSERT_EQ(::mkdir("/tmp/run", 0755), 0);
        Conf(kOn);
    }
    void TearDown() override {
        // Still positive when a test stopped at an ASSERT before ending its watch. The test for >
        // 0 matters: kill with -1 would signal every process it may, and with 0 the whole process
        // group.
        if (child_.pid > 0) {
            ::kill(child_.pid, SIGKILL);
            Wait(child_.pid);
        }
        if (out_ >= 0) ::close(out_);
        Command::TearDown();
    }

    void StartWatch(std::vector<std::string> args) {
        int fds[2];
        // Close-on-exec keeps the ends out of the programs that the tests run later; a write end
        // held there would hide the end of the watch's output.
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        args.insert(args.begin(), {VELKPROXY_CLI_PATH, "watch"});
        child_ = Start(args, in, fds[1], false);
        ::close(in);
        ::close(fds[1]);
        // The parent keeps the read end alone. With its copy of the write end closed, read returns
        // 0 once the last writer is gone, and NextLine gives up at once instead of waiting out its
        // bound.
        out_ = fds[0];
    }

    // The next line that the watch prints within `bound`, or nothing.
    std::optional<std::string> NextLine(std::chrono::milliseconds bound) {
        // One deadline for the whole call: a line that arrives in pieces does not get the full
        // bound again for each piece.
        auto deadline = Clock::now() + bound;
        for (;;) {
            // The buffer is searched before the clock and the pipe, because one read may bring
            // several lines. The later ones wait here for the next calls and are returned even
            // when the bound has run out.
            std::size_t newline = buffer_.find('\n');
            if (newline != std::string::npos) {
                std::string line = buffer_.substr(0, newline);
                buffer_.erase(0, newline + 1);
                return line;
            }
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{out_, POLLIN, 0};
            // A timeout and an interrupted poll both go back to the top, where the time left is
            // worked out anew: the first ends there, the second waits for the rest.
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buf[4096];
            ssize_t n = ::read(out_, buf, sizeof buf);
            // End of output and a failed read look like a timeout to the caller; an unfinished
            // line stays in buffer_.
            if (n <= 0) return std::nullopt;
            buffer_.append(buf, static_cast<std::size_t>(n));
        }
    }

    // Makes a change and expects one line for it, naming `what` and the
    // files rewritten; then that no other line follows.
    std::string Expect(const std::string &step, const std::function<void()> &change,
                       const std::string &what, const std::set<std::string> &rewritten,
                       const std::set<std::string> &removed = {}) {
        SCOPED_TRACE(step);
        auto began = Clock::now();
        // An ASSERT inside the change leaves the lambda, not this function, so a failed step is
        // usually followed by a report of a missing line as well.
        change();
        std::optional<std::string> line = NextLine(kBound);
        auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began);
        if (!line) {
            ADD_FAILURE() << "no line within the bound";
            return "";
        }
        std::cout << "watch: " << step << ": " << took.count() << " ms: " << *line << '\n';
        // Kept for ExpectValidJson, which parses the lines of all steps in one go at the end.
        lines_ += *line + '\n';
        // Equality of sets, so a line that names a second cause beside the expected one fails too.
        EXPECT_EQ(Member(*line, "changed"), std::set<std::string>{what}) << *line;
        EXPECT_EQ(Member(*line, "rewritten"), rewritten) << *line;
        EXPECT_EQ(Member(*line, "removed"), removed) << *line;
        EXPECT_EQ(Member(*line, "errors"), std::set<std::string>{}) << *line;
        // The quiet time also separates the steps: a late line of this change is caught here
        // rather than taken for the first line of the next. Each step that gets its line costs up
        // to these 400 ms.
        std::optional<std::string> more = NextLine(std::chrono::milliseconds(400));
        EXPECT_FALSE(more) << "a second line for one change: " << more.value_or("");
        return *line;
    }

    // The files hold what env and pac print now.
    void ExpectCurrent(bool credential) {
        // Compared with a fresh run of the command, so the expected text follows the present
        // configuration, hosts and interfaces. A missing file reads as nullopt and equals no
        // output, not even an empty one.
        EXPECT_EQ(sandbox::ReadFile(kEnvFile), Cli({"env", "--format=systemd"}).out);
        EXPECT_EQ(sandbox::ReadFile(kPacFile), Cli({"pac"}).out);
        if (credential)
            EXPECT_EQ(sandbox::ReadFile(kCredentialFile),
                      Cli({"env", "--format=systemd", "--with-credential"}).out);
        else
            EXPECT_EQ(sandbox::ReadFile(kCredentialFile), std::nullopt);
    }

    static std::size_t ExecRuns() {
        // A log that does not exist yet counts as no runs.
        std::string log = sandbox::ReadFile(kExecLog).value_or("");
        return static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n'));
    }

    static void HandEdit(const std::string &text) {
        // The new text is written under another name in the same directory, so the rename stays
        // within one file system and replaces the old file in one step, with a new inode.
        sandbox::WriteFile("/etc/proxy.conf.edit", text, 0644);
        ASSERT_EQ(::rename("/etc/proxy.conf.edit", kConf), 0);
    }

    // Every line read by Expect, parsed as JSON by Debian's Python.
    void ExpectValidJson() const {
        // Member merely searches the text, so a real parser has to confirm that each line is JSON
        // with arrays of strings. The exec member may be absent; where present it must be a whole
        // number.
        Result r = runner::Run({"/usr/bin/python3", "-c",
                                "import json, sys\n"
                                "for line in sys.stdin.read().splitlines():\n"
                                "    o = json.loads(line)\n"
                                "    for k in ('changed', 'rewritten', 'removed'):\n"
                                "        assert all(isinstance(x, str) for x in o[k]), o\n"
                                "    assert isinstance(o.get('exec', 0), int), o\n"
                                "    print(len(o))\n"},
                               lines_);
        EXPECT_EQ(r.status, 0) << r << lines_;
        // The script prints one line per object, so equal counts show that it read as many lines
        // as were collected.
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'),
                  std::count(lines_.begin(), lines_.end(), '\n'));
    }

    // Its pid goes back to -1 after Wait, so that TearDown does not signal a number that may by
    // then belong to another process.
    Child child_;
    int out_ = -1;
    std::string buffer_;
    // The first line, for the start, is read by NextLine directly and is not in here.
    std::string lines_;
};

// What pacparser answers for `url` with the auto-config file.
std::string PacAnswer(const std::string &url, const std::string &host) {
    // With -c, argv[0] is "-c" itself, so the file, the URL and the host are argv[1] to argv[3].
    Result r = runner::Run({"/usr/bin/python3", "-c",
                            "import sys, pacparser\n"
                            "pacparser.init()\n"
                            "pacparser.parse_pac_file(sys.argv[1])\n"
                            "print(pacparser.find_proxy(sys.argv[2], sys.argv[3]))\n",
                            kPacFile, url, host});
    EXPECT_EQ(r.status, 0) << r;
    return r.out;
}

TEST_F(Watch, RewritesEachFileOncePerRealChange) {
    // With the group that may read the credential: root's own where a user
    // namespace maps no other gid.
    const gid_t readers = sandbox::CanSwitchUsers() ? 4242 : 0;
    std::string group = sandbox::ReadFile("/etc/group").value_or("");
    sandbox::WriteFile("/etc/group", group + "velkproxy:x:" + std::to_string(readers) + ":\n");
    ASSERT_NO_FATAL_FAILURE(StartWatch({"--env", kEnvFile, "--env-format", "systemd",
                                        "--credential-env", kCredentialFile, "--pac", kPacFile,
                                        "--exec", std::string("echo ran >> ") + kExecLog}));
    std::optional<std::string> first = NextLine(kBound);
    ASSERT_TRUE(first);
    EXPECT_EQ(Member(*first, "changed"), std::set<std::string>{"start"}) << *first;
    EXPECT_EQ(Member(*first, "rewritten"), (std::set<std::string>{kEnvFile, kPacFile})) << *first;
    ExpectCurrent(false);
    EXPECT_EQ(ExecRuns(), 1u);

    Expect("velkproxy set",
           [&] {
               ASSERT_EQ(Cli({"set", "http_port=8080"}).status, 0);
           },
           "configuration", {kEnvFile, kPacFile});
    ExpectCurrent(false);
    EXPECT_EQ(ExecRuns(), 2u);

    // Written beside it and renamed over it, as an editor does: the cache
    // that the library reads follows too.
    const std::string auth =
        "proxy_enabled=yes\nhttp_host=edited.example\nhttp_port=3128\nauth_enabled=yes\n"
        "proxy_user=alice\nproxy_pwd=secret\n";
    Expect("hand edit and rename", [&] { HandEdit(auth); }, "configuration",
           {kEnvFile, kCredentialFile, kPacFile});
    ExpectCurrent(true);
    EXPECT_EQ(Cli({"url", "http://203.0.113.7/"}).out, "http://edited.example:3128\n");
    struct stat st;
    ASSERT_EQ(::stat(kCredentialFile, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, readers);
    ASSERT_EQ(::stat(kEnvFile, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(sandbox::ReadFile(kEnvFile).value_or("").find("secret"), std::string::npos);
    EXPECT_EQ(ExecRuns(), 3u);

    Expect("/etc/hosts edited",
           [&] {
               std::string hosts = sandbox::ReadFile("/etc/hosts").value_or("");
               sandbox::WriteFile("/etc/hosts", hosts + "10.4.4.4 lan.test\n");
           },
           "hosts", {kEnvFile, kCredentialFile});
    ExpectCurrent(true);
    EXPECT_NE(sandbox::ReadFile(kEnvFile).value_or("").find(",lan.test"), std::string::npos);
    EXPECT_EQ(ExecRuns(), 4u);

    EXPECT_EQ(PacAnswer("http://198.18.7.9/", "198.18.7.9"), "PROXY edited.example:3128\n");
    Expect("a veth added, addressed and up",
           [&] {
               ASSERT_TRUE(
                   test_ip::Batch("link add vw0 type veth peer name vw1\n"
                                  "addr add 198.18.7.1/24 dev vw0\n"
                                  "link set vw0 up\n"
                                  "link set vw1 up\n"));
           },
           "interfaces", {kEnvFile, kCredentialFile, kPacFile});
    ExpectCurrent(true);
    EXPECT_EQ(PacAnswer("http://198.18.7.9/", "198.18.7.9"), "DIRECT\n");
    EXPECT_EQ(PacAnswer("http://203.0.113.7/", "203.0.113.7"), "PROXY edited.example:3128\n");

    // A second subnet on the running link counts as the first does.
    EXPECT_EQ(PacAnswer("http://198.20.7.9/", "198.20.7.9"), "PROXY edited.example:3128\n");
    Expect("a second subnet on the veth",
           [&] { ASSERT_TRUE(test_ip::Run("addr add 198.20.7.1/24 dev vw0")); }, "interfaces",
           {kEnvFile, kCredentialFile, kPacFile});
    ExpectCurrent(true);
    EXPECT_EQ(PacAnswer("http://198.20.7.9/", "198.20.7.9"), "DIRECT\n");
    EXPECT_EQ(Cli({"url", "http://198.20.7.9/"}).out, "direct://\n");
    EXPECT_NE(sandbox::ReadFile(kEnvFile).value_or("").find("198.20.7.0/24"), std::string::npos);
    EXPECT_EQ(ExecRuns(), 6u);

    Expect("the veth down", [&] { ASSERT_TRUE(test_ip::Run("link set vw0 down")); }, "interfaces",
           {kEnvFile, kCredentialFile, kPacFile});
    ExpectCurrent(true);
    EXPECT_EQ(PacAnswer("http://198.18.7.9/", "198.18.7.9"), "PROXY edited.example:3128\n");
    EXPECT_EQ(ExecRuns(), 7u);

    // Down already: nothing to rewrite, and the command does not run.
    Expect("the veth removed", [&] { ASSERT_TRUE(test_ip::Run("link del vw0")); }, "interfaces",
           {});
    EXPECT_EQ(ExecRuns(), 7u);

    Expect("the credential no longer wanted", [&] { HandEdit(kOn); }, "configuration",
           {kEnvFile, kPacFile}, {kCredentialFile});
    ExpectCurrent(false);
    EXPECT_EQ(ExecRuns(), 8u);

    // Written in place, through the file's own inode: the readers follow.
    Expect("hand edit in place",
           [&] {
               std::FILE *f = std::fopen(kConf, "r+");
               ASSERT_NE(f, nullptr);
               const std::string text = kOn + "http_host=in-place.example\n";
               ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), f), text.size());
               ASSERT_EQ(std::fclose(f), 0);
           },
           "configuration", {kEnvFile, kPacFile});
    EXPECT_EQ(Cli({"url", "http://203.0.113.7/"}).out, "http://in-place.example:3128\n");
    EXPECT_EQ(ExecRuns(), 9u);
    ExpectValidJson();

    ASSERT_EQ(::kill(child_.pid, SIGTERM), 0);
    EXPECT_EQ(Wait(child_.pid), 0);
    child_.pid = -1;
}

// A configuration that is a link: an edit of the file it names, in a folder
// of its own, is heard, and so is the link turned to another file.
TEST_F(Watch, HearsTheFileThatALinkedConfigurationNames) {
    ASSERT_EQ(::mkdir("/etc/real", 0755), 0);
    sandbox::WriteFile("/etc/real/a.conf", kOn, 0644);
    sandbox::WriteFile("/etc/real/b.conf", kOn + "http_port=9001\n", 0644);
    sandbox::RemoveAll(kConf);
    ASSERT_EQ(::symlink("/etc/real/a.conf", kConf), 0);
    ASSERT_NO_FATAL_FAILURE(StartWatch({"--env", kEnvFile}));
    ASSERT_TRUE(NextLine(kBound));
    Expect("the target edited in place",
           [] { sandbox::WriteFile("/etc/real/a.conf", kOn + "http_port=9002\n", 0644); },
           "configuration", {kEnvFile});
    EXPECT_NE(sandbox::ReadFile(kEnvFile).value_or("").find(":9002'"), std::string::npos);
    Expect("the link turned to another file",
           [] {
               ASSERT_EQ(::symlink("/etc/real/b.conf", "/etc/proxy.conf.link"), 0);
               ASSERT_EQ(::rename("/etc/proxy.conf.link", kConf), 0);
           },
           "configuration", {kEnvFile});
    Expect("the new target edited",
           [] { sandbox::WriteFile("/etc/real/b.conf", kOn + "http_port=9003\n", 0644); },
           "configuration", {kEnvFile});
    EXPECT_EQ(sandbox::ReadFile(kEnvFile), Cli({"env"}).out);
    EXPECT_NE(sandbox::ReadFile(kEnvFile).value_or("").find(":9003'"), std::string::npos);
}

// Files go only into folders that no other user can change: another user's
// folder, or their link in place of one, is refused, and nothing lands where
// the link points; a link of root's is followed.
TEST_F(Watch, WritesOnlyThroughFoldersNoOtherUserCanChange) {
    if (!sandbox::CanSwitchUsers()) GTEST_SKIP() << "needs real root to plant another's folder";
    ASSERT_EQ(::mkdir("/etc/target", 0755), 0);
    const struct {
        const char *name;
        std::function<void()> plant;
        bool written;
    } rows[] = {
        {"another user's folder",
         [] {
             ASSERT_EQ(::mkdir("/tmp/att", 0755), 0);
             ASSERT_EQ(::chown("/tmp/att", sandbox::kOtherUid, sandbox::kOtherGid), 0);
         },
         false},
        {"another user's link to root's folder",
         [] {
             ASSERT_EQ(::symlink("/etc/target", "/tmp/att"), 0);
             ASSERT_EQ(::lchown("/tmp/att", sandbox::kOtherUid, sandbox::kOtherGid), 0);
         },
         false},
        {"a folder others may write",
         [] {
             ASSERT_EQ(::mkdir("/tmp/att", 0700), 0);
             ASSERT_EQ(::chmod("/tmp/att", 0777), 0);
         },
         false},
        {"root's link to root's folder", [] { ASSERT_EQ(::symlink("/etc/target", "/tmp/att"), 0); },
         true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        sandbox::RemoveAll("/tmp/att");
        sandbox::RemoveAll("/etc/target/environment");
        ASSERT_NO_FATAL_FAILURE(row.plant());
        ASSERT_NO_FATAL_FAILURE(StartWatch({"--env", "/tmp/att/environment"}));
        std::optional<std::string> line = NextLine(kBound);
        ASSERT_TRUE(line);
        EXPECT_EQ(sandbox::Exists("/etc/target/environment"), row.written) << *line;
        EXPECT_EQ(Member(*line, "errors").size(), row.written ? 0u : 1u) << *line;
        if (row.written) {
            EXPECT_EQ(sandbox::ReadFile("/etc/target/environment"), Cli({"env"}).out);
        } else {
            EXPECT_FALSE(sandbox::Exists("/tmp/att/environment"));
        }
        ::kill(child_.pid, SIGKILL);
        Wait(child_.pid);
        child_ = {};
        ::close(out_);
        out_ = -1;
        buffer_.clear();
    }
}

TEST_F(Watch, CoalescesBurstsAndOutlivesMissingFiles) {
    // Without the group velkproxy the credential is root's alone.
    // The command's signals as it sees them: none blocked, SIGPIPE not
    // ignored (the watch ignores it).
    ASSERT_NO_FATAL_FAILURE(
        StartWatch({"--env", kEnvFile, "--credential-env", kCredentialFile, "--exec",
                    "exec grep -E '^Sig(Blk|Ign):' /proc/self/status > /tmp/signals"}));
    ASSERT_TRUE(NextLine(kBound));
    std::string signals = sandbox::ReadFile("/tmp/signals").value_or("");
    std::size_t ignored = signals.find("SigIgn:\t");
    ASSERT_NE(ignored, std::string::npos) << signals;
    EXPECT_EQ(signals.substr(0, ignored), "SigBlk:\t0000000000000000\n");
    unsigned long long mask = std::stoull(signals.substr(ignored + 8), nullptr, 16);
    EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u) << signals;

    // Twenty saves in a row make one change, or two when the burst outlasts
    // the longest wait; the file ends with the last.
    Result burst = runner::Run({"/bin/sh", "-c",
                                std::string("for p in $(seq 8001 8020); do ") + VELKPROXY_CLI_PATH +
                                    " set http_port=$p || exit 1; done"});
    ASSERT_EQ(burst.status, 0) << burst;
    int lines = 0;
    while (NextLine(std::chrono::milliseconds(1500))) ++lines;
    EXPECT_GE(lines, 1);
    EXPECT_LE(lines, 2);
    EXPECT_EQ(sandbox::ReadFile(kEnvFile), Cli({"env"}).out);
    EXPECT_NE(sandbox::ReadFile(kEnvFile).value_or("").find(":8020'"), std::string::npos);

    // SIGHUP makes the files again, as a change of its own; the changes
    // after it are still followed.
    Expect("SIGHUP", [&] { ASSERT_EQ(::kill(child_.pid, SIGHUP), 0); }, "signal", {});
    Expect("the configuration removed", [&] { sandbox::RemoveAll(kConf); }, "configuration",
           {kEnvFile});
    EXPECT_EQ(sandbox::ReadFile(kEnvFile), Cli({"env"}).out);
    Expect("/etc/hosts removed", [&] { sandbox::RemoveAll("/etc/hosts"); }, "hosts", {});
    Expect("the configuration back with a credential",
           [&] { HandEdit(kOn + "auth_enabled=yes\nproxy_user=bob\nproxy_pwd=pw\n"); },
           "configuration", {kEnvFile, kCredentialFile});
    struct stat st;
    ASSERT_EQ(::stat(kCredentialFile, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_gid, 0u);
    EXPECT_EQ(sandbox::ReadFile(kCredentialFile), Cli({"env", "--with-credential"}).out);
    Expect("/etc/hosts back",
           [&] { sandbox::WriteFile("/etc/hosts", "127.0.0.1 localhost\n10.5.5.5 back.test\n"); },
           "hosts", {kEnvFile, kCredentialFile});
    // Nothing left behind beside the files.
    Result ls = runner::Run({"/bin/ls", "-A", "/tmp/run"});
    EXPECT_EQ(ls.out, "proxy-credential.env\nproxy.env\n");

    ASSERT_EQ(::kill(child_.pid, SIGTERM), 0);
    EXPECT_EQ(Wait(child_.pid), 0);
    child_.pid = -1;
}

// A file bind-mounted over the path, as containers have /etc/hosts: an
// edit of the file, in place, changes nothing in the folder.
TEST_F(Watch, HearsFilesBindMountedOverThePaths) {
    const std::string hosts = "/tmp/outer-hosts", conf = "/tmp/outer-proxy.conf";
    sandbox::WriteFile(hosts, "127.0.0.1 localhost\n", 0644);
    sandbox::WriteFile(conf, kOn, 0644);
    Mounts mounts;
    ASSERT_TRUE(mounts.Bind(hosts, "/etc/hosts"));
    ASSERT_TRUE(mounts.Bind(conf, kConf));
    ASSERT_NO_FATAL_FAILURE(StartWatch({"--env", kEnvFile}));
    ASSERT_TRUE(NextLine(kBound));
    // In place, as the container's host writes its side.
    auto edit = [](const std::string &path, const std::string &text) {
        std::ofstream out(path, std::ios::trunc);
        out << text;
    };
    Expect("the bound /etc/hosts edited",
           [&] { edit(hosts, "127.0.0.1 localhost\n10.6.6.6 bound.test\n"); }, "hosts", {kEnvFile});
    EXPECT_NE(sandbox::ReadFile(kEnvFile).value_or("").find(",bound.test"), std::string::npos);
    Expect("the bound configuration edited",
           [&] { edit(conf, "proxy_enabled=yes\nhttp_host=bound.example\nhttp_port=3128\n"); },
           "configuration", {kEnvFile});
    EXPECT_EQ(sandbox::ReadFile(kEnvFile), Cli({"env"}).out);
    EXPECT_NE(sandbox::ReadFile(kEnvFile).value_or("").find("bound.example:3128"),
              std::string::npos);
    // Unbound again: the path names the folder's own file, edited in place.
    ASSERT_TRUE(mounts.Unmount("/etc/hosts"));
    Expect("/etc/hosts itself",
           [&] { edit("/etc/hosts", "127.0.0.1 localhost\n10.7.7.7 own.test\n"); }, "hosts",
           {kEnvFile});
    EXPECT_NE(sandbox::ReadFile(kEnvFile).value_or("").find(",own.test"), std::string::npos);
}

// Anything at the configuration's path but a regular file is unread: the
// watch says so and keeps its last files, never writes the proxy off.
TEST_F(Watch, KeepsItsLastFilesWhileTheConfigurationIsNoRegularFile) {
    ASSERT_NO_FATAL_FAILURE(StartWatch({"--env", kEnvFile, "--pac", kPacFile}));
    ASSERT_TRUE(NextLine(kBound));
    const std::optional<std::string> env = sandbox::ReadFile(kEnvFile);
    const std::optional<std::string> pac = sandbox::ReadFile(kPacFile);
    ASSERT_TRUE(env && pac);
    ASSERT_NE(env->find("proxy.example:3128"), std::string::npos) << *env;
    const struct {
        const char *what;
        std::function<void()> plant;
        const char *why;
    } rows[] = {
        {"a FIFO", [] { ASSERT_EQ(::mkfifo("/etc/proxy.conf.new", 0644), 0); },
         "not a regular file"},
        {"a link to nothing",
         [] { ASSERT_EQ(::symlink("/etc/not-mounted/proxy.conf", "/etc/proxy.conf.new"), 0); },
         "a link to nothing"},
        {"a link to a device", [] { ASSERT_EQ(::symlink("/dev/null", "/etc/proxy.conf.new"), 0); },
         "not a regular file"},
        {"a directory", [] { ASSERT_EQ(::mkdir("/etc/proxy.conf.new", 0755), 0); },
         "not a regular file"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        sandbox::RemoveAll(kConf);
        sandbox::RemoveAll("/etc/proxy.conf.new");
        ASSERT_NO_FATAL_FAILURE(row.plant());
        // Renamed into place, so that the watch sees one change.
        ASSERT_EQ(::rename("/etc/proxy.conf.new", kConf), 0);
        // The reason on standard error, which shares the pipe, then the line.
        std::optional<std::string> line = NextLine(kBound);
        ASSERT_TRUE(line);
        EXPECT_EQ(*line, std::string("velkproxy: watch: cannot read /etc/proxy.conf: ") + row.why);
        while (line && line->rfind("{", 0) != 0) line = NextLine(kBound);
        ASSERT_TRUE(line);
        EXPECT_EQ(Member(*line, "changed"), std::set<std::string>{"configuration"}) << *line;
        EXPECT_EQ(Member(*line, "rewritten"), std::set<std::string>{}) << *line;
        EXPECT_EQ(Member(*line, "removed"), std::set<std::string>{}) << *line;
        EXPECT_EQ(Member(*line, "errors").size(), 2u) << *line;
        while (NextLine(std::chrono::milliseconds(400))) {
        }
        EXPECT_EQ(sandbox::ReadFile(kEnvFile), env);
        EXPECT_EQ(sandbox::ReadFile(kPacFile), pac);
    }
    // A readable file again is heard.
    sandbox::RemoveAll(kConf);
    Expect("the configuration back", [&] { HandEdit(kOn + "http_port=8080\n"); }, "configuration",
           {kEnvFile, kPacFile});
    EXPECT_NE(sandbox::ReadFile(kEnvFile).value_or("").find(":8080"), std::string::npos);
}

TEST_F(Watch, RelayKeepsTheRelaysVariablesAndNoCredentialFile) {
    // A credential file left by a watch without --relay goes at the start.
    sandbox::WriteFile(kCredentialFile, "http_proxy=\"http://bob:pw@proxy.example:3128\"\n", 0600);
    Conf(kOn + "auth_enabled=yes\nproxy_user=bob\nproxy_pwd=pw\n");
    ASSERT_NO_FATAL_FAILURE(StartWatch({"--relay", "--env-format", "systemd", "--env", kEnvFile,
                                        "--credential-env", kCredentialFile, "--pac", kPacFile}));
    std::optional<std::string> first = NextLine(kBound);
    ASSERT_TRUE(first);
    EXPECT_EQ(Member(*first, "rewritten"), (std::set<std::string>{kEnvFile, kPacFile})) << *first;
    EXPECT_EQ(Member(*first, "removed"), std::set<std::string>{kCredentialFile}) << *first;
    const std::string relay = Cli({"env", "--relay", "--format=systemd"}).out;
    EXPECT_EQ(sandbox::ReadFile(kEnvFile), relay);
    EXPECT_EQ(sandbox::ReadFile(kCredentialFile), std::nullopt);
    // The proxy moves: the auto-config file follows, the relay's variables
    // stay as they are, and no credential file comes back.
    Expect("the proxy moved", [&] { HandEdit(kOn + "http_port=8080\nauth_enabled=yes\n"); },
           "configuration", {kPacFile});
    EXPECT_EQ(sandbox::ReadFile(kEnvFile), relay);
    EXPECT_EQ(sandbox::ReadFile(kPacFile), Cli({"pac"}).out);
    EXPECT_EQ(sandbox::ReadFile(kCredentialFile), std::nullopt);
}

TEST_F(Watch, RefusesToWatchForNothing) {
    const Case rows[] = {
        {kOn, {}, "", "", 2, "watch needs a file to keep"},
        {kOn,
         {"--env", "/tmp/run/e", "--env-format", "csh"},
         "",
         "",
         2,
         "--env-format takes shell or systemd, not 'csh'"},
        {kOn, {"--pac"}, "", "", 2, "--pac needs a value"},
        {kOn,
         {"--relay=192.0.2.1:3129", "--env", "/tmp/run/e"},
         "",
         "",
         2,
         "--relay takes a loopback address and a port"},
    };
    ExpectCases("watch", rows);
}

}  // namespace
}  // namespace cli_test
