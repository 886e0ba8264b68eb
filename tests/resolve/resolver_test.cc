// SPDX-License-Identifier: MIT
// The decision handle against the stateless calls at the same moment, with
// real files and real interfaces in the test's own namespaces.
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fixture.h"
#include "run_ip.h"
#include "velkproxy.h"

namespace {

constexpr char kHostsText[] =
    "127.0.0.1 localhost\n"
    "203.0.113.7 public.test\n"
    "198.51.100.20 onlink.test\n"
    "10.9.0.5 lan.test\n";

// What a call answered, with everything that the caller can see of it.
struct Answer {
    int rc = 0, status = 0, need = 0;
    std::string bytes;
    bool operator==(const Answer &) const = default;
};

std::ostream &operator<<(std::ostream &os, const Answer &a) {
    os << "rc " << a.rc << ", status " << a.status << ", need " << a.need << ", buffer \"";
    for (char c : a.bytes) {
        if (c == '\0') break;
        os << c;
    }
    return os << "\"";
}

// A URL question (into a buffer of `size` bytes) or, with `host`, a host.
struct Question {
    const char *text;
    bool host = false;
    int size = 64;
};

std::ostream &operator<<(std::ostream &os, const Question &q) {
    return os << (q.host ? "host " : "url ") << (q.text ? q.text : "(null)") << " size " << q.size;
}

Answer Ask(VELK_PROXY_RESOLVER *resolver, bool handle, const Question &q) {
    Answer a;
    a.bytes.assign(static_cast<std::size_t>(q.size > 0 ? q.size : 1), '\xA5');
    if (q.host) {
        a.rc =
            handle ? VELKProxyResolverIsNeedProxy(resolver, q.text) : VELKProxyIsNeedProxy(q.text);
    } else {
        a.rc = handle ? VELKProxyResolverGetProxyUrl(resolver, q.text, a.bytes.data(), q.size)
                      : VELKProxyGetProxyUrl(q.text, a.bytes.data(), q.size);
    }
    a.status = VELKProxyLastStatus();
    a.need = VELKProxyLastNeed();
    return a;
}

// The handle's answer, then the call's at once; they must be the same.
::testing::AssertionResult Agree(VELK_PROXY_RESOLVER *resolver, const Question &q,
                                 Answer *out = nullptr) {
    const Answer kept = Ask(resolver, true, q);
    const Answer fresh = Ask(nullptr, false, q);
    if (out != nullptr) *out = kept;
    if (kept == fresh) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << q << ": handle " << kept << ", call " << fresh;
}

const Question kQuestions[] = {
    {"http://public.test/"},
    {"http://onlink.test/x"},
    {"http://198.51.100.20:8080/"},
    {"https://203.0.113.9/"},
    {"http://lan.test/"},
    {"http://[2001:db8::5]/"},
    {"http://no-such.test/"},
    {"http://"},
    {"https://"},
    {"gopher://public.test/"},
    {"http://public.test/", false, 8},
    {"http://onlink.test/", false, 0},
    {nullptr},
    {"public.test", true},
    {"198.51.100.20", true},
    {"[2001:db8::5]", true},
    {"", true},
    {nullptr, true},
    {"bad host", true},
};

// Bytes that this process read(2) so far: a reading of the configuration
// shows as its size.
long BytesRead() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return -1;
}

// Writes `text` over the file's bytes in place: the same file, its times
// changed, its size too unless `text` is as long.
::testing::AssertionResult EditInPlace(const char *path, const std::string &text) {
    int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return ::testing::AssertionFailure() << path << ": " << std::strerror(errno);
    bool ok = ::ftruncate(fd, static_cast<off_t>(text.size())) == 0 &&
              ::pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (ok) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "write " << path;
}

// Announcements of links, for waiting until the kernel has told its
// listeners of a carrier that came or went some moments after the command.
class LinkAnnouncements {
public:
    LinkAnnouncements() {
        fd_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
        sockaddr_nl local{};
        local.nl_family = AF_NETLINK;
        local.nl_groups = RTMGRP_LINK;
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~LinkAnnouncements() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool Ok() const { return fd_ >= 0; }

    // Waits for the announcement that `name` runs (or does not).
    ::testing::AssertionResult Wait(const std::string &name, bool running) {
        const unsigned index = ::if_nametoindex(name.c_str());
        // Already so, and announced before: the flags never changed.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        char buf[8192];
        for (;;) {
            std::optional<int> flags = test_ip::Flags(name);
            if (flags && ((*flags & IFF_RUNNING) != 0) == running && seen_running_ == running &&
                seen_index_ == index)
                return ::testing::AssertionSuccess();
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) {
                ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
                for (auto *h = reinterpret_cast<nlmsghdr *>(buf); n > 0 && NLMSG_OK(h, n);
                     h = NLMSG_NEXT(h, n)) {
                    if (h->nlmsg_type != RTM_NEWLINK) continue;
                    auto *info = static_cast<ifinfomsg *>(NLMSG_DATA(h));
                    if (static_cast<unsigned>(info->ifi_index) != index) continue;
                    seen_index_ = index;
                    seen_running_ = (info->ifi_flags & IFF_RUNNING) != 0;
                }
            }
            if (std::chrono::steady_clock::now() > deadline)
                return ::testing::AssertionFailure()
                       << name << " never announced running=" << running;
        }
    }
    // What was announced so far is of no interest.
    void Forget() {
        char buf[8192];
        while (::recv(fd_, buf, sizeof buf, MSG_DONTWAIT) > 0) {
        }
        seen_index_ = 0;
    }

private:
    int fd_ = -1;
    unsigned seen_index_ = 0;
    bool seen_running_ = false;
};

class ResolverTest : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        ResolveFromHosts(kHostsText);
        test_ip::Run("link del v0");
        ASSERT_TRUE(test_ip::RunAll({"link add v0 type veth peer name v1",
                                     "addr add 198.51.100.1/24 dev v0", "link set v0 up",
                                     "link set v1 up"}));
        ASSERT_TRUE(test_ip::WaitRunning({"v0"}));
        WriteConf(kProxied);
        resolver_ = VELKProxyResolverOpen();
        ASSERT_NE(resolver_, nullptr);
    }
    void TearDown() override { VELKProxyResolverClose(resolver_); }

    // Lets every file time fall behind the clock, so that a reading is kept.
    static void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(40)); }

    // Every question, each compared.
    void AllAgree() {
        for (const Question &q : kQuestions) EXPECT_TRUE(Agree(resolver_, q));
    }

    static constexpr char kProxied[] =
        "proxy_enabled=yes\nhttp_host=hp.example\nhttp_port=3128\n"
        "https_host=hs.example\nhttps_port=8443\n";

    VELK_PROXY_RESOLVER *resolver_ = nullptr;
};

TEST_F(ResolverTest, AnswersAsTheCallsInEveryConfiguration) {
    const struct {
        const char *name;
        std::string conf;
        std::function<void(ResolverTest &)> after;
    } rows[] = {
        {"none", "", nullptr},
        {"proxied", kProxied, nullptr},
        {"off", "proxy_enabled=no\nhttp_host=hp.example\n", nullptr},
        {"credential", std::string(kProxied) + "auth_enabled=yes\nproxy_user=u:1\nproxy_pwd=p@ss\n",
         nullptr},
        {"bypass off", std::string(kProxied) + "bypass_enabled=no\n", nullptr},
        {"no_proxy", std::string(kProxied) + "no_proxy=public.test,203.0.113.0/24\n", nullptr},
        {"bad port", "proxy_enabled=yes\nhttp_host=hp.example\nhttp_port=99999\n", nullptr},
        {"no entries", "# nothing\n", nullptr},
        {"unreadable", kProxied, [](ResolverTest &) { MakeConfUnreadable(); }},
        {"cache blocked", kProxied, [](ResolverTest &) { BlockCache(); }},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        ::umount2(kConf, MNT_DETACH);
        sandbox::RemoveAll(kCache);
        if (row.conf.empty()) {
            sandbox::RemoveAll(kConf);
        } else {
            WriteConf(row.conf);
        }
        if (row.after) row.after(*this);
        // Read afresh, asked again at once, then kept once it settled.
        AllAgree();
        AllAgree();
        Settle();
        AllAgree();
        AllAgree();
    }
    sandbox::DrainLog();
}

TEST_F(ResolverTest, NullHandleAndReleases) {
    for (const Question &q : {Question{"http://public.test/"}, Question{"public.test", true}}) {
        SCOPED_TRACE(q);
        Answer a = Ask(nullptr, true, q);
        EXPECT_EQ(a.rc, -1);
        EXPECT_EQ(a.status, PROXY_ERR_PARAM);
        EXPECT_EQ(a.bytes, std::string(64, '\xA5'));
    }
    VELKProxyResolverClose(nullptr);
    // Handles are independent: closing one leaves the other answering.
    VELK_PROXY_RESOLVER *other = VELKProxyResolverOpen();
    ASSERT_NE(other, nullptr);
    EXPECT_TRUE(Agree(other, {"http://onlink.test/"}));
    VELKProxyResolverClose(other);
    EXPECT_TRUE(Agree(resolver_, {"http://onlink.test/"}));
}

// A settled reading is kept: asking again reads no configuration, and no
// device list; a change in place of the same size, made at once after a
// kept answer, is read by the next call.
TEST_F(ResolverTest, KeepsWhatItReadUntilItChanges) {
    const std::string padding = "# " + std::string(65536, 'x') + "\n";
    WriteConf(padding + kProxied);
    ASSERT_EQ(ConfCacheUpdate(), 0);
    Settle();
    const Question q{"http://198.51.100.20/"};
    EXPECT_TRUE(Agree(resolver_, q));
    const long start = BytesRead();
    for (int i = 0; i < 20; ++i) (void)Ask(nullptr, false, q);
    const long calls = BytesRead() - start;
    const long between = BytesRead();
    for (int i = 0; i < 20; ++i) (void)Ask(resolver_, true, q);
    const long kept = BytesRead() - between;
    EXPECT_GE(calls, 20L * 65536) << "the calls read the configuration each time";
    EXPECT_LT(kept, 4096) << "20 kept answers read " << kept << " bytes";
    EXPECT_TRUE(Agree(resolver_, q));

    // Same size, same second: only the bytes differ.
    std::string edited = padding + kProxied;
    edited.replace(edited.find("hp.example"), 10, "hq.example");
    ASSERT_TRUE(EditInPlace(kCache, edited));
    Answer a;
    EXPECT_TRUE(Agree(resolver_, {"http://public.test/"}, &a));
    EXPECT_EQ(a.bytes.substr(0, a.bytes.find('\0')), "http://hq.example:3128");
}

// Each change, made right after a kept answer, is seen by the next call.
TEST_F(ResolverTest, SeesAChangeMadeJustBeforeTheCall) {
    LinkAnnouncements links;
    ASSERT_TRUE(links.Ok());
    const struct {
        const char *name;
        Question q;
        std::function<void()> change;
    } rows[] = {
        {"address removed",
         {"http://onlink.test/"},
         [] { ASSERT_TRUE(test_ip::Run("addr del 198.51.100.1/24 dev v0")); }},
        {"address added",
         {"http://onlink.test/"},
         [] { ASSERT_TRUE(test_ip::Run("addr add 198.51.100.1/24 dev v0")); }},
        {"link down",
         {"198.51.100.20", true},
         [] { ASSERT_TRUE(test_ip::Run("link set v0 down")); }},
        {"link up",
         {"198.51.100.20", true},
         [&] {
             links.Forget();
             ASSERT_TRUE(test_ip::Run("link set v0 up"));
             ASSERT_TRUE(links.Wait("v0", true));
         }},
        {"carrier off",
         {"198.51.100.20", true},
         [&] {
             links.Forget();
             ASSERT_TRUE(test_ip::Run("link set v1 down"));
             ASSERT_TRUE(links.Wait("v0", false));
         }},
        {"carrier on",
         {"198.51.100.20", true},
         [&] {
             links.Forget();
             ASSERT_TRUE(test_ip::Run("link set v1 up"));
             ASSERT_TRUE(links.Wait("v0", true));
         }},
        {"a save",
         {"http://public.test/"},
         [] {
             const char *keys[] = {"http_host"};
             const char *values[] = {"saved.example"};
             ASSERT_EQ(VELKProxyKeysApply(keys, values, 1), 0);
         }},
        {"cache edited in place",
         {"http://public.test/"},
         [] {
             auto text = sandbox::ReadFile(kCache);
             ASSERT_TRUE(text.has_value());
             std::string edited = *text;
             edited.replace(edited.find("http_port=3128"), 14, "http_port=3129");
             ASSERT_TRUE(EditInPlace(kCache, edited));
         }},
        {"cache replaced by rename",
         {"http://public.test/"},
         [] {
             sandbox::WriteFile("/tmp/velkproxy.conf.test", "proxy_enabled=no\n", 0644);
             ASSERT_EQ(::rename("/tmp/velkproxy.conf.test", kCache), 0);
         }},
        {"configuration edited and the cache refreshed",
         {"http://public.test/"},
         [] {
             WriteConf("proxy_enabled=yes\nhttp_host=refreshed.example\nhttp_port=3128\n");
             ASSERT_EQ(ConfCacheUpdate(), 0);
         }},
        {"configuration edited, no refresh",
         {"http://public.test/"},
         [] { ASSERT_TRUE(EditInPlace(kConf, "proxy_enabled=yes\nhttp_host=edited.example\n")); }},
        {"cache removed", {"http://public.test/"}, [] { sandbox::RemoveAll(kCache); }},
        {"hosts edited",
         {"http://public.test/"},
         [] { ResolveFromHosts("198.51.100.30 public.test\n"); }},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        Settle();
        Answer before;
        ASSERT_TRUE(Agree(resolver_, row.q, &before));
        ASSERT_TRUE(Agree(resolver_, row.q));
        row.change();
        Answer after;
        EXPECT_TRUE(Agree(resolver_, row.q, &after));
        if (std::string(row.name) != "configuration edited, no refresh") {
            EXPECT_NE(after, before) << "the change did not change the answer";
        }
    }
}

// A cache without entries sends every reading to what lies at the
// configuration's path: a kept answer holds only while that stays as it
// was, and one that could not be read is never kept.
TEST_F(ResolverTest, ACacheWithoutEntriesAnswersWhatLiesAtTheConfigurationsPath) {
    const std::string padding = "# " + std::string(65536, 'x') + "\n";
    const auto dangle = [] { ASSERT_EQ(::symlink("/etc/proxy.conf.gone", kConf), 0); };
    const struct {
        const char *name;
        std::function<void()> before;  // the configuration, beside an empty cache
        bool kept;  // a padded readable file: the handle keeps it, as bytes read show
        std::function<void()> change;
    } rows[] = {
        {"file edited in place", [&] { WriteConf(padding + kProxied); }, true,
         [&] { ASSERT_TRUE(EditInPlace(kConf, padding + "proxy_enabled=no\n")); }},
        {"file appears", [] {}, false, [&] { WriteConf(padding + kProxied); }},
        {"a dangling link where nothing was", [] {}, false, dangle},
        {"file replaced by a dangling link", [&] { WriteConf(padding + kProxied); }, true,
         [&] {
             sandbox::RemoveAll(kConf);
             dangle();
         }},
        {"file replaced by a directory", [&] { WriteConf(padding + kProxied); }, true,
         [] {
             sandbox::RemoveAll(kConf);
             ASSERT_EQ(::mkdir(kConf, 0755), 0);
         }},
        {"file made unreadable", [&] { WriteConf(padding + kProxied); }, true,
         [] { MakeConfUnreadable(); }},
        {"a dangling link removed", dangle, false, [] { sandbox::RemoveAll(kConf); }},
        {"a directory replaced by a file", [] { ASSERT_EQ(::mkdir(kConf, 0755), 0); }, false,
         [&] {
             sandbox::RemoveAll(kConf);
             WriteConf(kProxied);
         }},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        ::umount2(kConf, MNT_DETACH);
        sandbox::RemoveAll(kConf);
        sandbox::WriteFile(kCache, "", 0644);
        row.before();
        Settle();
        const Question q{"http://public.test/"};
        Answer before;
        ASSERT_TRUE(Agree(resolver_, q, &before));
        const long start = BytesRead();
        for (int i = 0; i < 5; ++i) ASSERT_TRUE(Agree(resolver_, q));
        const long asked = BytesRead() - start;
        // Five calls read the padded file five times, five kept answers not
        // at all.
        if (row.kept) {
            EXPECT_LT(asked, 5L * 65536 + 4096) << "the handle read again: " << asked;
        }
        row.change();
        Answer after;
        EXPECT_TRUE(Agree(resolver_, q, &after));
        EXPECT_NE(after, before) << "the change did not change the answer";
    }
    ::umount2(kConf, MNT_DETACH);
    sandbox::DrainLog();
}

// The child's handle lists and reads for itself, and leaves the parent's
// announcements to the parent.
TEST_F(ResolverTest, ForkedChildListsAgainAndLeavesTheParentsAnnouncements) {
    const Question q{"http://onlink.test/"};
    Settle();
    Answer first;
    ASSERT_TRUE(Agree(resolver_, q, &first));
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        bool ok = Agree(resolver_, q);
        ok = ok && test_ip::Run("addr del 198.51.100.1/24 dev v0");
        ok = ok && Agree(resolver_, q);
        ok = ok && test_ip::Run("addr add 203.0.113.1/24 dev v0");
        ok = ok && Agree(resolver_, q) && Agree(resolver_, {"http://public.test/"});
        VELKProxyResolverClose(resolver_);
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    Answer after;
    EXPECT_TRUE(Agree(resolver_, q, &after));
    EXPECT_NE(after, first);
    EXPECT_TRUE(Agree(resolver_, {"http://public.test/"}));
}

// The descriptors of this process's rtnetlink sockets.
std::vector<int> NetlinkDescriptors() {
    std::vector<int> fds;
    DIR *dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return fds;
    while (dirent *e = ::readdir(dir)) {
        int fd = std::atoi(e->d_name);
        int domain = 0;
        socklen_t len = sizeof domain;
        if (fd > 2 && fd != ::dirfd(dir) &&
            ::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &len) == 0 && domain == AF_NETLINK)
            fds.push_back(fd);
    }
    ::closedir(dir);
    return fds;
}

TEST_F(ResolverTest, ClosedSocketListsAgain) {
    const Question q{"http://onlink.test/"};
    Answer first;
    ASSERT_TRUE(Agree(resolver_, q, &first));
    std::vector<int> fds = NetlinkDescriptors();
    ASSERT_EQ(fds.size(), 1u) << "the handle's socket";
    ::close(fds[0]);
    ASSERT_TRUE(test_ip::Run("addr del 198.51.100.1/24 dev v0"));
    Answer after;
    EXPECT_TRUE(Agree(resolver_, q, &after));
    EXPECT_NE(after, first);
    // A socket of its own again, which announces the next change.
    EXPECT_EQ(NetlinkDescriptors().size(), 1u);
    ASSERT_TRUE(test_ip::Run("addr add 198.51.100.1/24 dev v0"));
    EXPECT_TRUE(Agree(resolver_, q, &after));
    EXPECT_EQ(after, first);
}

// More announcements than the socket's queue holds: lost ones still make
// the handle list again, and the last change, whose announcement was lost,
// is seen.
TEST_F(ResolverTest, OverflowedSocketListsAgain) {
    const Question q{"http://onlink.test/"};
    Answer first;
    ASSERT_TRUE(Agree(resolver_, q, &first));
    // A listener like the handle's, to show that the queue did overflow.
    int probe = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr *>(&local), sizeof local), 0);
    std::string batch;
    for (int i = 0; i < 4000; ++i)
        batch += "addr add 10.77." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1) +
                 "/32 dev v0\n";
    batch += "addr del 198.51.100.1/24 dev v0\n";
    ASSERT_TRUE(test_ip::Batch(batch));
    char buf[64];
    bool overflowed = false;
    for (;;) {
        if (::recv(probe, buf, sizeof buf, MSG_DONTWAIT | MSG_TRUNC) >= 0) continue;
        if (errno == ENOBUFS) overflowed = true;
        if (errno != ENOBUFS) break;
    }
    ::close(probe);
    ASSERT_TRUE(overflowed) << "4000 announcements fit in a listener's queue";
    Answer after;
    EXPECT_TRUE(Agree(resolver_, q, &after));
    EXPECT_NE(after, first);
}

// Eight threads with a handle each, through changes made between rounds.
TEST_F(ResolverTest, EightThreadsWithEightHandles) {
    constexpr int kThreads = 8, kRounds = 6, kPerRound = 200;
    LinkAnnouncements links;
    ASSERT_TRUE(links.Ok());
    std::atomic<int> disagreements{0};
    std::barrier sync(kThreads + 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            VELK_PROXY_RESOLVER *mine = VELKProxyResolverOpen();
            for (int round = 0; round < kRounds; ++round) {
                sync.arrive_and_wait();
                for (int i = 0; i < kPerRound; ++i) {
                    const Question &q = kQuestions[(t + i) % std::size(kQuestions)];
                    if (!Agree(mine, q)) ++disagreements;
                }
                sync.arrive_and_wait();
            }
            VELKProxyResolverClose(mine);
        });
    }
    const char *changes[] = {"addr del 198.51.100.1/24 dev v0",
                             "addr add 203.0.113.1/24 dev v0",
                             "addr add 198.51.100.1/24 dev v0",
                             "link set v0 down",
                             "link set v0 up",
                             "addr del 203.0.113.1/24 dev v0"};
    for (int round = 0; round < kRounds; ++round) {
        sync.arrive_and_wait();
        sync.arrive_and_wait();
        if (round == 4) links.Forget();
        EXPECT_TRUE(test_ip::Run(changes[round]));
        if (round == 4) {
            EXPECT_TRUE(links.Wait("v0", true));
        }
        if (round % 2 == 1) {
            const char *keys[] = {"http_port"};
            const std::string port = std::to_string(3000 + round);
            const char *values[] = {port.c_str()};
            EXPECT_EQ(VELKProxyKeysApply(keys, values, 1), 0);
        }
    }
    for (auto &thread : threads) thread.join();
    EXPECT_EQ(disagreements.load(), 0);
}

}  // namespace

namespace {

// Random changes of the interfaces, the configuration, its cache and the
// hosts file between decisions; each handle answer is compared with the
// call's at the same moment.  VELKPROXY_DIFFERENTIAL_DECISIONS sets how
// many: 100000 unless told, 20000 under AddressSanitizer, which runs each
// several times slower.
TEST_F(ResolverTest, DifferentialAgainstTheCalls) {
#if defined(__SANITIZE_ADDRESS__)
    long decisions = 20000;
#else
    long decisions = 100000;
#endif
    if (const char *told = std::getenv("VELKPROXY_DIFFERENTIAL_DECISIONS"))
        decisions = std::atol(told);
    LinkAnnouncements links;
    ASSERT_TRUE(links.Ok());
    std::mt19937 random(20270105);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    bool v0Up = true, v1Up = true;
    const char *hostsAddresses[] = {"203.0.113.7", "198.51.100.20", "10.9.0.5", "203.0.113.200"};
    const char *cidrs[] = {"198.51.100.1/24", "203.0.113.1/24", "203.0.113.129/25"};
    bool present[] = {true, false, false};
    const char *hosts[] = {"hp.example", "hq.example", "[2001:db8::7]", ""};
    const char *lists[] = {"", "public.test", "203.0.113.0/25", "*", "lan.test,198.51.100.0/24"};
    auto conf = [&] {
        std::string text = "proxy_enabled=" + std::string(pick(5) ? "yes" : "no") +
                           "\nhttp_host=" + hosts[pick(4)] +
                           "\nhttp_port=" + std::to_string(3128 + pick(3)) +
                           "\nhttps_host=hs.example\nbypass_enabled=" + (pick(4) ? "yes" : "no") +
                           "\nno_proxy=" + lists[pick(5)] + "\n";
        if (pick(3) == 0) text += "auth_enabled=yes\nproxy_user=u\nproxy_pwd=p:w\n";
        return text;
    };
    long changes = 0, disagreements = 0, asked = 0;
    const auto start = std::chrono::steady_clock::now();
    while (asked < decisions) {
        // A change, or a pause that lets the files settle and be kept.
        switch (pick(12)) {
            case 0:
            case 1: {
                const int c = pick(3);
                ASSERT_TRUE(test_ip::Run(std::string(present[c] ? "addr del " : "addr add ") +
                                         cidrs[c] + " dev v0"));
                present[c] = !present[c];
                break;
            }
            case 2:
            case 3: {
                // v0 up or down, or its carrier through its peer.
                const bool peer = pick(2) == 1;
                bool &up = peer ? v1Up : v0Up;
                const bool ran = v0Up && v1Up;
                links.Forget();
                ASSERT_TRUE(test_ip::Run(std::string("link set ") + (peer ? "v1" : "v0") +
                                         (up ? " down" : " up")));
                up = !up;
                // A carrier comes and goes a moment after the command.
                if (ran != (v0Up && v1Up)) {
                    ASSERT_TRUE(links.Wait("v0", v0Up && v1Up));
                }
                break;
            }
            case 4: {
                const char *keys[] = {"http_host", "no_proxy"};
                const char *values[] = {hosts[pick(3)], lists[pick(5)]};
                ASSERT_EQ(VELKProxyKeysApply(keys, values, 2), 0);
                break;
            }
            case 5:
                if (sandbox::Exists(kCache)) {
                    ASSERT_TRUE(EditInPlace(kCache, conf()));
                }
                break;
            case 6:
                sandbox::WriteFile("/tmp/velkproxy.conf.edit", conf(), 0644);
                ASSERT_EQ(::rename("/tmp/velkproxy.conf.edit", kCache), 0);
                break;
            case 7:
                ASSERT_TRUE(EditInPlace(kConf, conf()));
                if (pick(2)) {
                    ASSERT_EQ(ConfCacheUpdate(), 0);
                }
                break;
            case 8:
                ResolveFromHosts(std::string("127.0.0.1 localhost\n") + hostsAddresses[pick(4)] +
                                 " public.test\n198.51.100.20 onlink.test\n10.9.0.5 lan.test\n");
                break;
            case 9:
                if (pick(4) == 0) sandbox::RemoveAll(kCache);
                break;
            default:
                Settle();
                break;
        }
        ++changes;
        for (int n = 1 + pick(40); n > 0 && asked < decisions; --n, ++asked) {
            Question q = kQuestions[pick(static_cast<int>(std::size(kQuestions)))];
            if (!q.host && q.size == 64) q.size = 1 + pick(40);
            auto agree = Agree(resolver_, q);
            if (!agree && ++disagreements <= 5)
                ADD_FAILURE() << "decision " << asked << ": " << agree.message();
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%ld decisions, %ld changes, %ld disagreements, %.1f s\n", asked, changes,
                disagreements, seconds);
    EXPECT_EQ(disagreements, 0);
    sandbox::DrainLog();
}

}  // namespace
