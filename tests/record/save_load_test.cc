// SPDX-License-Identifier: MIT
// Saves under load: killed at random moments, run by many processes at once,
// and read while they run.  Every loop is bounded by a count.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "conf_model.h"
#include "key_lines.h"
#include "save_support.h"
#include "velkproxy.h"

namespace {

using ::testing::IsEmpty;

// Lines of the configuration; `whole` false when the last line lacks its
// line feed or some line has no "=" (none of the saves writes either).
conf_model::Entries Entries(const std::string &text, bool *whole) {
    conf_model::Entries out = conf_model::Model(text);
    *whole = text.empty() ||
             (text.back() == '\n' &&
              out.size() == static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')));
    return out;
}

void Pause(long microseconds) {
    timespec ts{microseconds / 1000000, (microseconds % 1000000) * 1000};
    while (::nanosleep(&ts, &ts) != 0) {
    }
}

// What the tests' policy saves write, for the nth save.
std::string PolicyText(int n) {
    std::string v = std::to_string(n);
    return key_lines::SavedLines(-1, {{"proxy_user", "u" + v},
                                      {"proxy_pwd", "p" + v},
                                      {"proxy_enabled", n % 2 ? "yes" : "no"},
                                      {"adv_enabled", "no"},
                                      {"bypass_enabled", "no"},
                                      {"auth_enabled", "yes"}}) +
           "http_host=proxy.example\nhttp_port=3128\nforeign=keep\n";
}

Setting PolicyRecord(int n) {
    return MakeSetting("u" + std::to_string(n), "p" + std::to_string(n), {n % 2, 0, 0, 1});
}

// The library's temporary files in /tmp (the cache's name, a dot and more):
// what killed refreshes left.  Other names are not the library's: a checkout
// under /tmp is bound back into the sandbox's /tmp.
int FilesLeftInTmp() {
    int left = 0;
    if (DIR *dir = ::opendir("/tmp")) {
        while (dirent *e = ::readdir(dir))
            if (std::string(e->d_name).starts_with("velkproxy.conf.")) ++left;
        ::closedir(dir);
    }
    return left;
}

// The time a call takes here, over a few runs in children, in microseconds.
template <class F>
long Span(F &&run) {
    constexpr int kTimed = 10;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kTimed; ++i) EXPECT_EQ(run(-1), 0);
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                 start)
               .count() /
           kTimed;
}

// Runs `body` in a child killed after `delay` microseconds (< 0: never).
template <class Body>
int RunKilled(long delay, Body &&body) {
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(body() ? 0 : 1);
    if (delay >= 0) {
        Pause(delay);
        ::kill(pid, SIGKILL);
    }
    return sandbox::Wait(pid);
}

// What kills at random moments left behind.
struct Kills {
    long span = 0;     // the longest delay, in microseconds
    int finished = 0;  // runs that ended before their kill
    int named = 0;     // named files seen in /tmp after a kill
    int left = 0;      // files in /tmp once the last copy program is done and
                       // one more refresh ran
};

// Runs `run` 2,000 times, each killed after a random delay of up to 1.3
// times what a whole run takes here, so that kills fall everywhere in it;
// `check` looks at what each one left and returns false to stop.
template <class Run, class Check>
Kills KillAtRandom(Run &&run, unsigned seed, Check &&check) {
    constexpr int kKills = 2000;
    // Entries of others beside the library's: a checkout, another's file.
    EXPECT_EQ(::mkdir("/tmp/checkout", 0755), 0);
    sandbox::WriteFile("/tmp/velkproxy-notes.txt", "not the library's\n", 0600);
    Kills kills;
    kills.span = Span(run) * 13 / 10;
    std::mt19937 random(seed);
    std::uniform_int_distribution<long> delay(0, kills.span);
    for (int i = 0; i < kKills; ++i) {
        SCOPED_TRACE(i);
        int status = run(delay(random));
        if (WIFEXITED(status)) {
            EXPECT_EQ(WEXITSTATUS(status), 0);
            ++kills.finished;
        }
        kills.named += FilesLeftInTmp();
        if (!check() || testing::Test::HasFailure()) break;
    }
    // The copy programs of killed runs may still be running.  A name the last
    // kill left is the next refresh's to take back: one more runs first.
    Pause(100 * 1000);
    EXPECT_EQ(RunKilled(-1,
                        [] {
                            ::unlink(kCache);
                            Setting rec(VELKProxySettingInit());
                            return rec != nullptr;
                        }),
              0);
    kills.left = FilesLeftInTmp();
    return kills;
}

TEST_F(SaveTest, KilledRefreshLeavesNoFileBehindAndNeverAPartialCache) {
    const std::string text = PolicyText(7) + "padding=" + std::string(20000, 'p') + "\n";
    WriteConf(text);
    // A read that must rebuild the cache.
    auto run = [](long delay) {
        return RunKilled(delay, [] {
            ::unlink(kCache);
            Setting rec(VELKProxySettingInit());
            return rec && std::string(rec->szUser) == "u7";
        });
    };
    int cache_present = 0;
    Kills kills = KillAtRandom(run, 20261224, [&] {
        // The cache, where there is one, is the whole configuration.
        auto cache = sandbox::ReadFile(kCache);
        if (!cache) return true;
        ++cache_present;
        EXPECT_EQ(*cache, text);
        return *cache == text;
    });
    Setting loaded(VELKProxySettingInit());
    ASSERT_NE(loaded, nullptr);
    EXPECT_STREQ(loaded->szUser, "u7");
    std::printf(
        "[  figures ] 2000 reads killed over 0..%ld us: %d finished first, a cache in "
        "place after %d; %d named files seen after a kill; %d files left in /tmp\n",
        kills.span, kills.finished, cache_present, kills.named, kills.left);
    EXPECT_EQ(kills.left, 0);
    EXPECT_EQ(Bytes(kConf), text);
    EXPECT_THAT(LogMessages(), IsEmpty());
}

TEST_F(SaveTest, KilledSaveLeavesTheOldOrTheNewTextWholeAndLoadsAgree) {
    int saved = 0;  // the text the file must hold: PolicyText(saved)
    WriteConf(PolicyText(saved));
    auto run = [&](long delay) {
        Setting rec = PolicyRecord(saved + 1);
        return RunKilled(delay, [&] { return VELKProxySettingApply(rec.get()) == 0; });
    };
    // The runs that time a save are not killed: each saves.
    auto timed = [&](long delay) {
        int status = run(delay);
        if (delay < 0) ++saved;
        return status;
    };
    int old_text = 0, new_text = 0;
    Kills kills = KillAtRandom(timed, 20261222, [&] {
        std::string text = Bytes(kConf);
        if (text == PolicyText(saved + 1)) {
            ++saved;
            ++new_text;
        } else {
            EXPECT_EQ(text, PolicyText(saved)) << "neither the old nor the new text";
            ++old_text;
        }
        Setting loaded(VELKProxySettingInit());
        Info server(VELKProxyInfoInit(PROXY_TYPE_HTTP));
        EXPECT_TRUE(loaded && server);
        if (!loaded || !server) return false;
        EXPECT_EQ(loaded->szUser, "u" + std::to_string(saved));
        EXPECT_EQ(loaded->blProxyEnabled, saved % 2);
        EXPECT_STREQ(server->szHost, "proxy.example");
        return true;
    });
    std::printf(
        "[  figures ] 2000 saves killed over 0..%ld us: %d old text, %d new text, %d saves "
        "finished first; %d named files seen after a kill; %d files left in /tmp\n",
        kills.span, old_text, new_text, kills.finished, kills.named, kills.left);
    EXPECT_EQ(kills.left, 0);
    // The kills fell on both sides of the rename.
    EXPECT_GT(old_text, 0);
    EXPECT_GT(new_text, 0);
    EXPECT_THAT(LogMessages(), IsEmpty());
}

// The policy values and the two server groups, each written by its own kind
// of save as "<process>.<save>".
struct Written {
    int process = -1;
    int save = -1;
};

constexpr char kForeign[] = "alpha=1\nbeta=two=2\n# gamma=\ndelta=\n";

class ConcurrentSaves : public SaveTest {
protected:
    static constexpr int kProcesses = 16;
    static constexpr int kSavesEach = 20;

    // 8 processes save the policy record, 4 the HTTP and 4 the HTTPS server.
    static int Kind(int p) { return p % 4 < 2 ? 0 : p % 4 - 1; }

    static int Saves(int p) {
        Setting policy = MakeSetting("", "", {0, 0, 0, 0});
        Info server = MakeInfo(PROXY_TYPE_HTTP, "", "");
        if (!policy || !server) return 2;
        for (int s = 0; s < kSavesEach; ++s) {
            std::string v = std::to_string(p) + "." + std::to_string(s);
            int result;
            if (Kind(p) == 0) {
                VELKProxySettingAttrStrSet(policy.get(), PROXY_SETTING_USER, ("u" + v).c_str());
                VELKProxySettingAttrStrSet(policy.get(), PROXY_SETTING_PWD, ("w" + v).c_str());
                VELKProxySettingAttrBoolSet(policy.get(), PROXY_SETTING_ENABLED, s & 1);
                VELKProxySettingAttrBoolSet(policy.get(), PROXY_SETTING_ADV_ENABLED, p & 1);
                result = VELKProxySettingApply(policy.get());
            } else {
                VELKProxyInfoAttrSet(server.get(), PROXY_INFO_HOST, ("h" + v).c_str());
                VELKProxyInfoAttrSet(server.get(), PROXY_INFO_PORT, v.c_str());
                result = VELKProxyInfoApply(Kind(p) - 1, server.get());
            }
            if (result != 0) return 1;
        }
        return 0;
    }

    // Checks one whole text of the file; false with `why` set when it breaks
    // a rule.  `seen` is each group's value from it.
    static bool Check(const std::string &text, std::array<Written, 3> *seen, std::string *why) {
        bool whole;
        auto entries = Entries(text, &whole);
        if (!whole) return *why = "a line cut or without =", false;
        std::map<std::string, std::string> values;
        std::string foreign;
        for (const auto &[key, value] : entries) {
            const bool in_record =
                std::any_of(std::begin(velkproxy_keys), std::end(velkproxy_keys),
                            [&](const velkproxy_key &row) {
                                return row.kind != VELKPROXY_KEY_QUERY && key == row.name;
                            });
            if (in_record) {
                if (!values.emplace(key, value).second) return *why = key + " twice", false;
            } else {
                foreign += key + "=" + value + "\n";
            }
        }
        if (foreign != kForeign) return *why = "foreign keys now " + foreign, false;
        std::size_t record_keys = 0;
        for (const velkproxy_key &row : velkproxy_keys)
            record_keys += row.kind != VELKPROXY_KEY_QUERY ? 1 : 0;
        if (values.size() != record_keys) return *why = "not every record key once", false;
        auto parse = [](const std::string &value, const std::string &prefix, Written *w) {
            if (value.rfind(prefix, 0) != 0) return false;
            return std::sscanf(value.c_str() + prefix.size(), "%d.%d", &w->process, &w->save) == 2;
        };
        const char *hosts[3] = {"proxy_user", "http_host", "https_host"};
        const char *prefixes[3] = {"u", "h", "h"};
        for (int g = 0; g < 3; ++g) {
            Written w;
            if (values[hosts[g]] == "init") {
                (*seen)[g] = w;
                continue;
            }
            if (!parse(values[hosts[g]], prefixes[g], &w)) return *why = hosts[g], false;
            std::string v = std::to_string(w.process) + "." + std::to_string(w.save);
            // A group comes whole from one save.
            bool same = g == 0 ? values["proxy_pwd"] == "w" + v &&
                                     values["proxy_enabled"] == (w.save & 1 ? "yes" : "no") &&
                                     values["adv_enabled"] == (w.process & 1 ? "yes" : "no")
                               : values[g == 1 ? "http_port" : "https_port"] == v;
            if (!same) return *why = std::string(hosts[g]) + " group mixed", false;
            (*seen)[g] = w;
        }
        return true;
    }
};

TEST_F(ConcurrentSaves, NoSaveLosesAnotherOnesChangeOrAForeignKey) {
    std::string conf =
        "alpha=1\nproxy_user=init\nproxy_pwd=init\nproxy_enabled=no\nhttp_host=init\n"
        "beta=two=2\nadv_enabled=no\nbypass_enabled=no\nauth_enabled=no\n# gamma=\n"
        "http_port=init\nhttps_host=init\nhttps_port=init\ndelta=\n";
    // Every record key from the start: one this text leaves out, with its
    // missing text.
    for (const velkproxy_key &row : velkproxy_keys)
        if (row.kind != VELKPROXY_KEY_QUERY &&
            conf.find("\n" + std::string(row.name) + "=") == std::string::npos)
            conf += std::string(row.name) + "=" + row.missing + "\n";
    WriteConf(conf);
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> pids;
    for (int p = 0; p < kProcesses; ++p) {
        pid_t pid = ::fork();
        if (pid == 0) {
            ::close(go[1]);
            char c;
            (void)!::read(go[0], &c, 1);  // all start together
            ::_exit(Saves(p));
        }
        pids.push_back(pid);
    }
    ::close(go[0]);
    ::close(go[1]);

    // Watch the file while they run: every text whole, and no group ever
    // goes back to an older save of a process once a later one was seen.
    std::map<std::pair<int, int>, int> latest;  // (group, process) -> save
    std::map<pid_t, int> ended;
    int texts = 0, changes = 0;
    std::string last;
    for (long poll = 0; ended.size() < pids.size() && poll < 5000000; ++poll) {
        int status;
        for (pid_t pid; (pid = ::waitpid(-1, &status, WNOHANG)) > 0;) ended[pid] = status;
        std::string text = Bytes(kConf);
        ++texts;
        if (text == last) continue;
        ++changes;
        last = text;
        std::array<Written, 3> seen;
        std::string why;
        ASSERT_TRUE(Check(text, &seen, &why)) << why << " in\n" << text;
        for (int g = 0; g < 3; ++g) {
            if (seen[g].process < 0) continue;
            int &before = latest.try_emplace({g, seen[g].process}, -1).first->second;
            ASSERT_GE(seen[g].save, before) << "a lost update of group " << g << " in\n" << text;
            before = seen[g].save;
        }
    }
    for (pid_t pid : pids) {
        if (!ended.count(pid)) ended[pid] = sandbox::Wait(pid);
        EXPECT_EQ(ended[pid], 0) << "process " << pid;
    }

    // The last save of each group is some process's last one, and the cache
    // and a load agree with the file.
    std::string text = Bytes(kConf);
    std::array<Written, 3> seen;
    std::string why;
    ASSERT_TRUE(Check(text, &seen, &why)) << why << " in\n" << text;
    for (int g = 0; g < 3; ++g) EXPECT_EQ(seen[g].save, kSavesEach - 1) << "group " << g;
    EXPECT_EQ(Bytes(kCache), text);
    Setting loaded(VELKProxySettingInit());
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->szUser,
              "u" + std::to_string(seen[0].process) + "." + std::to_string(seen[0].save));
    std::printf("[  figures ] %d processes, %d saves; %d texts read, %d distinct\n", kProcesses,
                kProcesses * kSavesEach, texts, changes);
    EXPECT_THAT(LogMessages(), IsEmpty());
}

// Shared by the readers and the test across fork.
struct ReaderBoard {
    std::atomic<int> done;
    std::atomic<long> loads[4];
    char bad[256];
};

TEST_F(SaveTest, ReadersNeverSeeADefaultWhereTheFileHoldsAValue) {
    constexpr int kReaders = 4;
    constexpr int kSavesEach = 60;
    constexpr long kMaxLoads = 200000;
    // Every policy value differs from its default, in every text saved.
    WriteConf(
        "proxy_user=u\nproxy_pwd=w\nproxy_enabled=yes\nadv_enabled=yes\n"
        "bypass_enabled=no\nauth_enabled=yes\nhttp_host=h\nforeign=1\n");
    auto *board = static_cast<ReaderBoard *>(::mmap(
        nullptr, sizeof(ReaderBoard), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(board, MAP_FAILED);
    new (board) ReaderBoard{};

    std::vector<pid_t> readers;
    for (int r = 0; r < kReaders; ++r) {
        pid_t pid = ::fork();
        if (pid == 0) {
            for (long n = 0; n < kMaxLoads && !board->done.load(); ++n) {
                Setting rec(VELKProxySettingInit());
                bool good = rec != nullptr && rec->blProxyEnabled == 1 && rec->blAdvEnabled == 1 &&
                            rec->blBypassEnabled == 0 && rec->blAuthEnabled == 1 &&
                            rec->szUser[0] == 'u' && rec->szPwd[0] == 'w';
                if (!good) {
                    std::snprintf(board->bad, sizeof board->bad,
                                  "reader %d load %ld: %d%d%d%d [%s]", r, n,
                                  rec ? rec->blProxyEnabled : -1, rec ? rec->blAdvEnabled : -1,
                                  rec ? rec->blBypassEnabled : -1, rec ? rec->blAuthEnabled : -1,
                                  rec ? rec->szUser : "no record");
                    ::_exit(3);
                }
                board->loads[r].fetch_add(1);
            }
            ::_exit(0);
        }
        readers.push_back(pid);
    }
    std::vector<pid_t> savers;
    for (int kind = 0; kind < 2; ++kind) {
        pid_t pid = ::fork();
        if (pid == 0) {
            for (int s = 0; s < kSavesEach; ++s) {
                std::string v = std::to_string(s);
                int result = kind == 0 ? SavePolicy("u" + v, "w" + v, {1, 1, 0, 1})
                                       : SaveServer(PROXY_TYPE_HTTP, "h" + v, v);
                if (result != 0) ::_exit(1);
            }
            ::_exit(0);
        }
        savers.push_back(pid);
    }
    for (pid_t pid : savers) EXPECT_EQ(sandbox::Wait(pid), 0);
    board->done.store(1);
    for (pid_t pid : readers) EXPECT_EQ(sandbox::Wait(pid), 0) << board->bad;
    long total = 0;
    for (int r = 0; r < kReaders; ++r) {
        EXPECT_GT(board->loads[r].load(), 0) << "reader " << r;
        total += board->loads[r].load();
    }
    std::printf("[  figures ] %d readers made %ld loads during %d saves\n", kReaders, total,
                2 * kSavesEach);
    // No read failed, and the cache settled on the last text.
    EXPECT_THAT(LogMessages(), IsEmpty());
    EXPECT_EQ(Bytes(kCache), Bytes(kConf));
    ::munmap(board, sizeof(ReaderBoard));
}

// Only a refresh replaces the cache, renaming its fresh copy over it: a
// poller never finds the cache path empty while saves run, and no load
// during them runs the copy program.
TEST_F(SaveTest, CacheNeverVanishesWhileSavesRun) {
    constexpr int kSaves = 200;
    constexpr long kMaxPolls = 50000000;
    WriteConf("proxy_user=u\nforeign=1\n");
    sandbox::RemoveAll("/etc/copies");
    ConfListFree(ConfFile2List(kConf));
    ASSERT_TRUE(sandbox::Exists(kCache));
    // Counts the copies that are not a save's own refresh.
    ReplaceCopyProgram("#!/bin/sh\necho run >> /etc/copies\nexec /etc/cp.real \"$@\"\n");
    auto *board = static_cast<ReaderBoard *>(::mmap(
        nullptr, sizeof(ReaderBoard), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(board, MAP_FAILED);
    new (board) ReaderBoard{};
    pid_t poller = ::fork();
    if (poller == 0) {
        struct stat st;
        for (long n = 0; n < kMaxPolls && !board->done.load(); ++n) {
            if (::lstat(kCache, &st) != 0 || !S_ISREG(st.st_mode)) board->loads[0].fetch_add(1);
            board->loads[1].fetch_add(1);
        }
        ::_exit(0);
    }
    pid_t reader = ::fork();
    if (reader == 0) {
        for (long n = 0; n < kMaxPolls && !board->done.load(); ++n) {
            Setting rec(VELKProxySettingInit());
            if (!rec || rec->szUser[0] != 'u') board->loads[2].fetch_add(1);
            board->loads[3].fetch_add(1);
        }
        ::_exit(0);
    }
    for (int s = 0; s < kSaves; ++s) {
        const std::string v = std::to_string(s);
        const char *key = "proxy_user";
        const std::string user = "u" + v;
        const char *value = user.c_str();
        ASSERT_EQ(VELKProxyKeysApply(&key, &value, 1), 0);
    }
    board->done.store(1);
    EXPECT_EQ(sandbox::Wait(poller), 0);
    EXPECT_EQ(sandbox::Wait(reader), 0);
    std::printf(
        "[  figures ] %d saves: %ld polls of the cache path, %ld found it missing; %ld "
        "loads, %ld wrong\n",
        kSaves, board->loads[1].load(), board->loads[0].load(), board->loads[3].load(),
        board->loads[2].load());
    EXPECT_EQ(board->loads[0].load(), 0);
    EXPECT_EQ(board->loads[2].load(), 0);
    EXPECT_GT(board->loads[1].load(), 0);
    // One copy per save, its own refresh: none by a reader.
    const std::string copies = Bytes("/etc/copies");
    EXPECT_EQ(std::count(copies.begin(), copies.end(), '\n'), kSaves);
    EXPECT_EQ(Bytes(kCache), Bytes(kConf));
    EXPECT_THAT(LogMessages(), IsEmpty());
    ::munmap(board, sizeof(ReaderBoard));
}

// Another user's 200,000 names in /tmp, many of them in the library's own
// forms: a refresh looks at none of them, and still takes back the name
// that a killed refresh of ours left.
TEST_F(SaveTest, RefreshLeavesOtherUsersNamesAloneAndTakesBackOurOwn) {
    if (!sandbox::CanSwitchUsers()) GTEST_SKIP() << "needs real root to be another user";
    constexpr int kPlanted = 200000;
    ASSERT_EQ(sandbox::RunAs(sandbox::kOtherUid, sandbox::kOtherGid,
                             [] {
                                 char name[64];
                                 for (int i = 0; i < kPlanted; ++i) {
                                     // The library's forms among others.
                                     const char *form = i % 3 == 0 ? "/tmp/velkproxy.conf.%d.abcdef"
                                                        : i % 3 == 1 ? "/tmp/velkproxy.conf.%d.0"
                                                                     : "/tmp/planted.%d";
                                     std::snprintf(name, sizeof name, form, i);
                                     int fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL, 0644);
                                     if (fd < 0) return 1;
                                     ::close(fd);
                                 }
                                 return 0;
                             }),
              0);
    // What a refresh killed between naming its copy and renaming it leaves:
    // a file of ours at our first name, locked by nobody.
    sandbox::WriteFile("/tmp/velkproxy.conf.0.0", "left\n", 0600);
    WriteConf("proxy_user=u\n");
    ConfListFree(ConfFile2List(kConf));
    EXPECT_EQ(Bytes(kCache), "proxy_user=u\n");
    EXPECT_FALSE(sandbox::Exists("/tmp/velkproxy.conf.0.0"));
    ASSERT_EQ(SavePolicyU1(), 0);
    EXPECT_EQ(Bytes(kCache), Bytes(kConf));
    int others = 0;
    if (DIR *dir = ::opendir("/tmp")) {
        while (dirent *e = ::readdir(dir)) {
            struct stat st {};
            if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                st.st_uid == sandbox::kOtherUid)
                ++others;
        }
        ::closedir(dir);
    }
    EXPECT_EQ(others, kPlanted);
    EXPECT_THAT(LogMessages(), IsEmpty());
}

}  // namespace
