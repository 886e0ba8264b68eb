// SPDX-License-Identifier: MIT
// The library's calls beside their floors, in the test sandbox, with a
// summary of ratios at the end.  Every benchmark also counts the heap
// allocations of a call.
#include <fcntl.h>
#include <malloc.h>
#include <netdb.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "failing_alloc.h"
#include "floors.h"
#include "limit.h"
#include "paths.h"
#include "peer.h"
#include "run_ip.h"
#include "sandbox.h"
#include "syscalls.h"
#include "velkproxy.h"
#include "world.h"

namespace {

constexpr char kPublicHost[] = "203.0.113.7";
constexpr char kPrivateHost[] = "10.1.2.3";
constexpr char kPublicUrl[] = "http://203.0.113.7/";
constexpr char kPrivateUrl[] = "http://10.1.2.3/";
// A public address on the subnet of the first veth.
constexpr char kOnSubnetUrl[] = "http://198.18.0.7/";
constexpr int kInterfaceCounts[] = {1, 8, 32, 128, 256};

// A buffer as large as any configuration of the benchmark.
char g_read_buf[8 << 20];

bool Prepare(benchmark::State &state, const std::string &config, int interfaces = 0) {
    std::string error;
    if (!world::UseConfig(config)) {
        state.SkipWithError("cannot write the configuration");
        return false;
    }
    if (!world::UseInterfaces(interfaces, &error)) {
        state.SkipWithError(error.c_str());
        return false;
    }
    return true;
}

// The cache read whole, as a floor reads it.
long ReadCache() {
    return floors::ReadWhole(kCache, g_read_buf, sizeof g_read_buf);
}

int Resolve(const char *host) {
    addrinfo hints{};
    hints.ai_flags = AI_PASSIVE;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *list = nullptr;
    int rc = getaddrinfo(host, nullptr, &hints, &list);
    if (rc == 0) freeaddrinfo(list);
    return rc;
}

int Url(const char *url) {
    char buf[256];
    return VELKProxyGetAddrByUrl(url, buf, sizeof buf);
}

// The decision handle of the running figure, opened for it.
VELK_PROXY_RESOLVER *g_handle = nullptr;

int HandleUrl(const char *url) {
    char buf[256];
    return VELKProxyResolverGetProxyUrl(g_handle, url, buf, sizeof buf);
}

int RouteUrl(const char *url) {
    char buf[256];
    return VELKProxyGetProxyUrl(url, buf, sizeof buf);
}

int Limit(const char *url) {
    char buf[256];
    return limit::Url(url, buf, sizeof buf);
}

using Call = std::function<long()>;
using Clock = std::chrono::steady_clock;
// A call timed where it runs: libproxy's, in the peer's process.
using TimedCall = std::function<std::chrono::nanoseconds()>;

// One figure and what it is read against.
struct Bench {
    std::string name;
    const std::string *config;
    int interfaces = 0;
    Call figure;
    Call floor;               // the kernel calls of the plain sequence
    Call least;               // optional: the least that the answer needs (for URLs,
                              // the strict limit)
    TimedCall peer = {};      // optional: libproxy's answer for the same URL
    bool countCalls = false;  // count its system calls too
};

bool g_peer = false;  // libproxy is loaded

// The heap allocations of one call of `call`, over a few calls.
double AllocsPerCall(const Call &call) {
    constexpr int kCounted = 32;
    failing_alloc::FailAt(LONG_MAX, false);  // counts, never fails
    for (int i = 0; i < kCounted; ++i) benchmark::DoNotOptimize(call());
    return static_cast<double>(failing_alloc::Disarm()) / kCounted;
}

// Times the figure and, call for call in the same round, its floors and
// libproxy, in an order that turns every round, so that the ratios hold
// up while the machine's speed drifts.  Then counts the heap allocations
// of a few more calls of the figure, and its system calls.
void Measure(benchmark::State &state, const Bench &bench) {
    std::vector<std::pair<const Call *, Clock::duration>> calls = {{&bench.figure, {}},
                                                                   {&bench.floor, {}}};
    if (bench.least) calls.push_back({&bench.least, {}});
    // libproxy's turn, as the peer's process timed it, comes last in every
    // round: the switch to its process and back cools the caches for the
    // call after it, which the turning order makes each of the others in
    // turn.
    const Call peerTurn = [] { return 0L; };
    const bool withPeer = bench.peer && g_peer;
    const std::size_t turning = calls.size();
    if (withPeer) calls.push_back({&peerTurn, {}});
    std::size_t turn = 0;
    for (auto _ : state) {
        Clock::duration took{};
        for (std::size_t k = 0; k < calls.size(); ++k) {
            auto &[call, sum] = calls[k < turning ? (turn + k) % turning : k];
            Clock::duration t;
            if (call == &peerTurn) {
                t = bench.peer();
                if (t.count() < 0) {
                    state.SkipWithError("libproxy's process is gone");
                    return;
                }
            } else {
                auto start = Clock::now();
                benchmark::DoNotOptimize((*call)());
                t = Clock::now() - start;
            }
            sum += t;
            if (call == &bench.figure) took = t;
        }
        ++turn;
        state.SetIterationTime(std::chrono::duration<double>(took).count());
    }
    auto per_call = [&](std::size_t k) {
        return std::chrono::duration<double, std::micro>(calls[k].second).count() /
               static_cast<double>(state.iterations());
    };
    state.counters["floor_us"] = per_call(1);
    state.counters["ratio"] = per_call(0) / per_call(1);
    std::size_t next = 2;
    if (bench.least) state.counters["to_least"] = per_call(0) / per_call(next++);
    if (withPeer) {
        state.counters["peer_us"] = per_call(next);
        state.counters["to_peer"] = per_call(0) / per_call(next);
    }

    state.counters["allocs"] = AllocsPerCall(bench.figure);
    if (bench.countCalls) {
        state.counters["syscalls"] =
            static_cast<double>(syscalls::Count([&] { benchmark::DoNotOptimize(bench.figure()); }));
        if (bench.least)
            state.counters["least_syscalls"] = static_cast<double>(
                syscalls::Count([&] { benchmark::DoNotOptimize(bench.least()); }));
    }
}

benchmark::internal::Benchmark *Register(const Bench &bench) {
    return benchmark::RegisterBenchmark(bench.name.c_str(),
                                        [bench](benchmark::State &state) {
                                            if (Prepare(state, *bench.config, bench.interfaces))
                                                Measure(state, bench);
                                        })
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
}

// A figure of a handle's: opened once its configuration and interfaces
// are in place and the files have settled (a reading of files changed in
// the last moments is not kept), closed after.
void RegisterHandle(const Bench &bench) {
    benchmark::RegisterBenchmark(bench.name.c_str(),
                                 [bench](benchmark::State &state) {
                                     if (!Prepare(state, *bench.config, bench.interfaces)) return;
                                     std::this_thread::sleep_for(std::chrono::milliseconds(50));
                                     g_handle = VELKProxyResolverOpen();
                                     if (g_handle == nullptr) {
                                         state.SkipWithError("cannot open a handle");
                                         return;
                                     }
                                     Measure(state, bench);
                                     VELKProxyResolverClose(g_handle);
                                     g_handle = nullptr;
                                 })
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
}

// Times two calls that each run in a setting of their own, entered and left
// outside the timed call, in an order that turns every round: the figure's
// time, and the floor's as floor_us with the ratio of the two.
void Alternate(benchmark::State &state, const std::function<Clock::duration()> &figure,
               const std::function<Clock::duration()> &floor) {
    Clock::duration figures{}, floors{};
    bool odd = false;
    for (auto _ : state) {
        if (odd) floors += floor();
        auto took = figure();
        figures += took;
        if (!odd) floors += floor();
        odd = !odd;
        state.SetIterationTime(std::chrono::duration<double>(took).count());
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["floor_us"] = std::chrono::duration<double, std::micro>(floors).count() / n;
    state.counters["ratio"] = std::chrono::duration<double>(figures).count() /
                              std::chrono::duration<double>(floors).count();
}

// Two service users, neither root, read a configuration of root's (0644):
// the first has built the cache and trusts it; the second may neither
// trust nor replace it and reads the configuration itself.  The figure is
// the second user's policy load, its floor the first user's; each call runs
// under its user's effective id, switched outside the timed calls.
constexpr uid_t kFirstUser = 65534;
constexpr uid_t kSecondUser = 65533;

bool As(uid_t uid) {
    return ::setresuid(static_cast<uid_t>(-1), uid, static_cast<uid_t>(-1)) == 0;
}

void MeasureUsers(benchmark::State &state) {
    if (!Prepare(state, world::SmallConfig())) return;
    ::unlink(kCache);
    if (!As(kFirstUser) || ConfCacheUpdate() != PROXY_ERR_NONE || !As(0)) {
        As(0);
        state.SkipWithError("needs real root to act as two other users");
        return;
    }
    auto load = [](uid_t uid) {
        As(uid);
        auto start = Clock::now();
        benchmark::DoNotOptimize(VELKProxySettingFree(VELKProxySettingInit()));
        auto took = Clock::now() - start;
        As(0);
        return took;
    };
    Alternate(
        state, [&] { return load(kSecondUser); }, [&] { return load(kFirstUser); });
    As(kSecondUser);
    state.counters["allocs"] =
        AllocsPerCall([] { return long{VELKProxySettingFree(VELKProxySettingInit())}; });
    As(0);
    struct stat st {};
    if (::stat(kCache, &st) != 0 || st.st_uid != kFirstUser)
        state.SkipWithError("the first user's cache did not stay in place");
    // The other benchmarks read root's cache.
    ::unlink(kCache);
    ConfCacheUpdate();
}

// The 99th percentile of `n` calls of `call`, in microseconds.
double P99(const Call &call, int n) {
    std::vector<double> took(static_cast<std::size_t>(n));
    for (double &t : took) {
        auto start = Clock::now();
        benchmark::DoNotOptimize(call());
        t = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    }
    std::sort(took.begin(), took.end());
    return took[took.size() * 99 / 100];
}

// A child that changes a key of the policy in a loop, on another CPU than
// ours, until it is killed or has made `saves` saves.
pid_t StartSaver(int saves) {
    cpu_set_t mine;
    CPU_ZERO(&mine);
    ::sched_getaffinity(0, sizeof mine, &mine);
    int here = ::sched_getcpu();
    pid_t pid = ::fork();
    if (pid != 0) return pid;
    cpu_set_t other;
    CPU_ZERO(&other);
    const int cpus = static_cast<int>(::sysconf(_SC_NPROCESSORS_ONLN));
    for (int cpu = 0; cpu < cpus; ++cpu)
        if (cpu != here) CPU_SET(cpu, &other);
    ::sched_setaffinity(0, sizeof other, &other);
    const char *key = "proxy_user";
    for (int i = 0; i < saves; ++i) {
        const char *value = i % 2 ? "u1" : "u2";
        VELKProxyKeysApply(&key, &value, 1);
    }
    ::_exit(0);
}

// URL lookups' p99 while another process saves in a loop; the floor is
// their p99 alone, measured in the same round.
void MeasureLookupsDuringSaves(benchmark::State &state) {
    if (!Prepare(state, world::SmallConfig())) return;
    constexpr int kLookups = 20000;
    const Call lookup = [] { return long{Url(kPublicUrl)}; };
    double alone = 0, during = 0;
    for (auto _ : state) {
        alone = P99(lookup, kLookups);
        pid_t saver = StartSaver(1000000);
        during = P99(lookup, kLookups);
        ::kill(saver, SIGKILL);
        ::waitpid(saver, nullptr, 0);
        state.SetIterationTime(during / 1e6);
    }
    state.counters["floor_us"] = alone;
    state.counters["ratio"] = during / alone;
}

// Another user's names planted in /tmp, many in the library's own forms.
bool Plant(int count, bool remove) {
    char name[64];
    for (int i = 0; i < count; ++i) {
        std::snprintf(name, sizeof name,
                      i % 2 ? "/tmp/velkproxy.conf.%d.abcdef" : "/tmp/planted.%d", i);
        if (remove) {
            ::unlink(name);
            continue;
        }
        int fd = ::open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0 || ::fchown(fd, kSecondUser, kSecondUser) != 0) return false;
        ::close(fd);
    }
    return true;
}

// A root save or a cold root load with 200,000 names in /tmp; the floor is
// the same with none, timed in the same round.
void MeasurePlanted(benchmark::State &state, const Call &call) {
    if (!Prepare(state, world::SmallConfig())) return;
    constexpr int kPlanted = 200000;
    constexpr int kCalls = 200;
    auto mean = [&] {
        auto start = Clock::now();
        for (int i = 0; i < kCalls; ++i) benchmark::DoNotOptimize(call());
        return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kCalls;
    };
    double without = 0, with = 0;
    for (auto _ : state) {
        without = mean();
        if (!Plant(kPlanted, false)) {
            state.SkipWithError("cannot plant the names");
            Plant(kPlanted, true);
            return;
        }
        with = mean();
        Plant(kPlanted, true);
        state.SetIterationTime(with / 1e6);
    }
    state.counters["floor_us"] = without;
    state.counters["ratio"] = with / without;
}

// A bypassed private literal among the most interfaces, against the same
// call in a namespace of one veth pair, in the same rounds: each call made
// in its namespace, entered outside the timed call.
void MeasureFlat(benchmark::State &state) {
    const int most = kInterfaceCounts[std::size(kInterfaceCounts) - 1];
    if (!Prepare(state, world::SmallConfig(), most)) return;
    std::string error;
    const int small = world::SmallNamespace(&error);
    const int own = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    if (small < 0 || own < 0) {
        if (own >= 0) ::close(own);
        state.SkipWithError(small < 0 ? error.c_str() : "own namespace");
        return;
    }
    auto in = [&](int ns) {
        if (ns != own) ::setns(ns, CLONE_NEWNET);
        auto start = Clock::now();
        benchmark::DoNotOptimize(Url(kPrivateUrl));
        auto took = Clock::now() - start;
        if (ns != own) ::setns(own, CLONE_NEWNET);
        return took;
    };
    Alternate(
        state, [&] { return in(own); }, [&] { return in(small); });
    ::close(own);
}

long ReadThrice() {
    return ReadCache() + ReadCache() + ReadCache();
}

// One run of the command with its output thrown away, as a script runs it;
// its exit status.
long Command(std::vector<std::string> args) {
    args.insert(args.begin(), VELKPROXY_CLI_PATH);
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The auto-config file made by a process of its own, against one URL
// answered by a process of its own: what a watch pays on every change.
void RegisterCommandBenchmarks() {
    Register({"Command/pac", &world::SmallConfig(), 1, [] { return Command({"pac"}); },
              [] {
                  return Command({"url", kPublicUrl});
              },
              nullptr});
}

// A no_proxy list of `n` entries as an administrator writes one: seven in
// ten names, the rest IPv4 and IPv6 networks, none of which holds the
// public literal or the unlisted name of the figures.
std::string NoProxyList(int n) {
    std::string list;
    for (int i = 0; i < n; ++i) {
        if (!list.empty()) list += i % 3 == 0 ? ", " : ",";
        if (i % 10 < 7)
            list += (i % 2 ? "." : "") + std::string("dept-") + std::to_string(i) + ".corp" +
                    std::to_string(i % 4) + ".example";
        else if (i % 10 < 9)
            list += "198.51." + std::to_string(i) + ".0/24";
        else
            list += "2001:db8:" + std::to_string(i) + "::/48";
    }
    return list;
}

// What a list of 100 entries adds to a URL lookup that it does not match:
// runs of calls with the list and without it, alternating, timed call for
// call.  An iteration is a run of calls with the list; call_us is one call
// with the list, floor_us one without, extra_us their difference.
void MeasureListCost(benchmark::State &state, const char *url) {
    std::string error;
    if (!world::UseInterfaces(1, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    const std::string plain = world::SmallConfig();
    const std::string listed = plain + "no_proxy=" + NoProxyList(100) + "\n";
    constexpr int kRun = 1000;
    Clock::duration with{}, without{};
    for (auto _ : state) {
        Clock::duration took{};
        for (const std::string *config : {&listed, &plain}) {
            if (!world::UseConfig(*config)) {
                state.SkipWithError("cannot write the configuration");
                return;
            }
            benchmark::DoNotOptimize(Url(url));  // the new cache's first read
            auto start = Clock::now();
            for (int i = 0; i < kRun; ++i) benchmark::DoNotOptimize(Url(url));
            auto t = Clock::now() - start;
            (config == &listed ? with : without) += t;
            if (config == &listed) took = t;
        }
        // An iteration is a run: its time is that of kRun calls.
        state.SetIterationTime(std::chrono::duration<double>(took).count());
    }
    const double calls = static_cast<double>(state.iterations()) * kRun;
    auto us = [&](Clock::duration d) {
        return std::chrono::duration<double, std::micro>(d).count() / calls;
    };
    state.counters["call_us"] = us(with);
    state.counters["floor_us"] = us(without);
    state.counters["ratio"] = us(with) / us(without);
    state.counters["extra_us"] = us(with) - us(without);
    // Heap allocations of one call with the list (allocs) and without it
    // (floor_allocs), past the first call of each configuration.
    constexpr int kCounted = 32;
    for (const std::string *config : {&plain, &listed}) {
        if (!world::UseConfig(*config)) return;
        benchmark::DoNotOptimize(Url(url));
        failing_alloc::FailAt(LONG_MAX, false);  // counts, never fails
        for (int i = 0; i < kCounted; ++i) benchmark::DoNotOptimize(Url(url));
        state.counters[config == &listed ? "allocs" : "floor_allocs"] =
            static_cast<double>(failing_alloc::Disarm()) / kCounted;
    }
}

void RegisterListBenchmarks() {
    for (const auto &[name, url] : {std::pair{"NoProxy/100_entries/public_literal", kPublicUrl},
                                    std::pair{"NoProxy/100_entries/private_literal", kPrivateUrl}})
        benchmark::RegisterBenchmark(
            name, [url = url](benchmark::State &state) { MeasureListCost(state, url); })
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
    // A listed name is decided before any lookup: against the unlisted
    // public literal's lookup with the same list.
    static const std::string listed =
        world::SmallConfig() + "no_proxy=" + NoProxyList(100) + ",.corp.example\n";
    Register({"NoProxy/100_entries/listed_name",
              &listed,
              1,
              [] { return Url("http://www.corp.example/"); },
              [] { return Url(kPublicUrl); },
              nullptr,
              {},
              true});
}

void RegisterInterfaceBenchmarks() {
    const std::string *small = &world::SmallConfig();
    using floors::Scan;
    for (int n : kInterfaceCounts) {
        const std::string at = "/" + std::to_string(n);
        // The plain sequence: a proxied URL reads the cache three times
        // (the decision's policy, the address query's policy and server
        // record), a bypassed one and the decision once; each lists the
        // interfaces whole.
        Call proxied_floor = [] { return ReadThrice() + floors::Interfaces(Scan::kWhole); };
        Call bypassed_floor = [] { return ReadCache() + floors::Interfaces(Scan::kWhole); };
        Call least_private = [] { return ReadCache() + floors::Interfaces(Scan::kFailingSteps); };
        Call least_public = [] { return ReadCache() + floors::Interfaces(Scan::kAddresses); };
        Register({"Url/proxied" + at, small, n, [] { return Url(kPublicUrl); }, proxied_floor,
                  [] { return Limit(kPublicUrl); }, [] { return peer::Time(kPublicUrl); }, true});
        Register({"Url/bypassed" + at, small, n, [] { return Url(kPrivateUrl); }, bypassed_floor,
                  [] { return Limit(kPrivateUrl); }, [] { return peer::Time(kPrivateUrl); }, true});
        Register({"Url/on_subnet" + at, small, n, [] { return Url(kOnSubnetUrl); }, bypassed_floor,
                  nullptr, nullptr, true});
        // The handle's route for a literal against the stateless call's.
        RegisterHandle({"Handle/proxied" + at,
                        small,
                        n,
                        [] { return HandleUrl(kPublicUrl); },
                        [] { return RouteUrl(kPublicUrl); },
                        nullptr,
                        {},
                        true});
        Register({"Bypass/public" + at, small, n, [] { return VELKProxyIsNeedProxy(kPublicHost); },
                  bypassed_floor, least_public});
        Register({"Bypass/private" + at, small, n,
                  [] { return VELKProxyIsNeedProxy(kPrivateHost); }, bypassed_floor,
                  least_private});
        if (n == kInterfaceCounts[std::size(kInterfaceCounts) - 1])
            benchmark::RegisterBenchmark(("Url/bypassed_flat" + at).c_str(), MeasureFlat)
                ->UseManualTime()
                ->Unit(benchmark::kMicrosecond);
        Register({"Enumerate" + at, small, n,
                  [] {
                      InterfaceInfo list[32];
                      std::memset(list, 0, sizeof list);
                      return GetInterfaceInfo(list, 32, IFLIST_NO_SLAVE);
                  },
                  [] { return floors::Interfaces(Scan::kWhole); }, nullptr});
    }
}

void RegisterConfigBenchmarks() {
    const std::string *small = &world::SmallConfig();
    const std::string *large = &world::LargeConfig();
    // The resolver alone, for its share of the allocations.
    Register({"Resolver/public_literal", small, 0, [] { return Resolve(kPublicHost); },
              [] { return 0L; }, nullptr});
    Call read = [] { return ReadCache(); };
    Register({"Load/policy", small, 0, [] { return VELKProxySettingFree(VELKProxySettingInit()); },
              read, nullptr});
    Register({"Load/server", small, 0,
              [] { return VELKProxyInfoFree(VELKProxyInfoInit(PROXY_TYPE_HTTPS)); }, read,
              nullptr});
    // The address query loads the policy and a server record: two reads.
    Register({"Query/addr", small, 0,
              [] {
                  char buf[256];
                  return VELKProxyGetAddr(PROXY_TYPE_HTTPS, buf, sizeof buf);
              },
              [] { return ReadCache() + ReadCache(); }, nullptr});
    Register({"Query/auth", small, 0,
              [] {
                  char buf[256];
                  return VELKProxyGetAuth(buf, sizeof buf);
              },
              read, nullptr});
    // Against the file's bytes read alone.
    Register({"Load/policy_10000_lines", large, 0,
              [] { return VELKProxySettingFree(VELKProxySettingInit()); }, read, nullptr});
    benchmark::RegisterBenchmark("Load/policy_second_user", MeasureUsers)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
    Register({"Load/policy_100000_lines", &world::HugeConfig(), 0,
              [] { return VELKProxySettingFree(VELKProxySettingInit()); }, read, nullptr});
    // A URL lookup against a policy load of the same file, and against the
    // file read with one pass over its bytes.
    Call load = [] { return VELKProxySettingFree(VELKProxySettingInit()); };
    Call readAndPass = [] {
        long bytes = ReadCache();
        long lines = 0;
        for (const char *p = g_read_buf, *end = g_read_buf + std::max(bytes, 0L);
             (p = static_cast<const char *>(std::memchr(p, '\n', end - p))) != nullptr; ++p)
            ++lines;
        return lines;
    };
    Register(
        {"Url/proxied_10000_lines", large, 0, [] { return Url(kPublicUrl); }, load, readAndPass});
    Register({"Url/proxied_100000_lines", &world::HugeConfig(), 0, [] { return Url(kPublicUrl); },
              load, readAndPass});
    Register({"Load/server_10000_lines", large, 0,
              [] { return VELKProxyInfoFree(VELKProxyInfoInit(PROXY_TYPE_HTTP)); }, read, nullptr});
    Register({"Save/policy", small, 0,
              [] {
                  VELK_PROXY_SETTING *rec = VELKProxySettingInit();
                  long rc = VELKProxySettingApply(rec);
                  VELKProxySettingFree(rec);
                  return rc;
              },
              [] {
                  floors::Save(world::SmallConfig());
                  return 0L;
              },
              nullptr});
    // Each measures once per repetition, against a floor of its own round.
    auto once = [](const char *name, std::function<void(benchmark::State &)> measure) {
        benchmark::RegisterBenchmark(name, std::move(measure))
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kMicrosecond);
    };
    once("Lookup/p99_during_saves", MeasureLookupsDuringSaves);
    once("Save/policy_200000_planted", [](benchmark::State &state) {
        MeasurePlanted(state, [] {
            const char *key = "proxy_user";
            const char *value = "u";
            return long{VELKProxyKeysApply(&key, &value, 1)};
        });
    });
    once("Load/cold_200000_planted", [](benchmark::State &state) {
        MeasurePlanted(state, [] {
            ::unlink(kCache);
            return long{VELKProxySettingFree(VELKProxySettingInit())};
        });
    });
    Call copy = [] {
        floors::CopyProgram();
        return 0L;
    };
    Register(
        {"Refresh/small_caller", small, 0, [] { return long{ConfCacheUpdate()}; }, copy, nullptr});
    static world::Ballast ballast;
    Register(
        {"Refresh/caller_of_1GiB", small, 0, [] { return long{ConfCacheUpdate()}; }, copy, nullptr})
        ->Setup([](const benchmark::State &) {
            if (!ballast.Take()) std::fprintf(stderr, "cannot take 1 GiB\n");
        })
        ->Teardown([](const benchmark::State &) { ballast.Release(); });
}

// A name of /etc/hosts, resolved by files alone.
constexpr char kHostsName[] = "public.bench";

// One run of the command over the lines of `input`, its output thrown
// away; its exit status.
long CommandOver(const std::vector<std::string> &args, const char *input) {
    std::vector<std::string> copy = args;
    copy.insert(copy.begin(), VELKPROXY_CLI_PATH);
    std::vector<char *> argv;
    for (std::string &a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input, O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The URLs of the command's long run, one a line.
constexpr int kManyUrls = 10000;
constexpr char kManyUrlsPath[] = "/tmp/bench-urls";
std::vector<std::string> &ManyUrls() {
    static std::vector<std::string> urls;
    if (urls.empty())
        for (int i = 0; i < kManyUrls; ++i)
            urls.push_back("http://203.0.113." + std::to_string(1 + i % 200) + "/p" +
                           std::to_string(i));
    return urls;
}

// Heap bytes in use.
long HeapBytes() {
    return static_cast<long>(::mallinfo2().uordblks);
}

long ResidentKiB() {
    long pages = 0, resident = 0;
    std::FILE *f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) return -1;
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = -1;
    std::fclose(f);
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// A handle's memory: its size at open and once it holds a reading and a
// listing, and the growth of the heap and of the resident set over
// 1,000,000 decisions with a change every 1,000 (a save, or an address
// added or removed).  One iteration.
void MeasureHandleMemory(benchmark::State &state) {
    std::string error;
    if (!world::UseConfig(world::SmallConfig()) || !world::UseInterfaces(8, &error)) {
        state.SkipWithError("cannot set the world up");
        return;
    }
    for (auto _ : state) {
        const long before = failing_alloc::LiveBlocks();
        VELK_PROXY_RESOLVER *handle = VELKProxyResolverOpen();
        // The handle is one block; its reading holds the cache's bytes apart.
        state.counters["handle_bytes"] = static_cast<double>(::malloc_usable_size(handle));
        char buf[256];
        benchmark::DoNotOptimize(VELKProxyResolverGetProxyUrl(handle, kPublicUrl, buf, sizeof buf));
        state.counters["holding_blocks"] =
            static_cast<double>(failing_alloc::LiveBlocks() - before);
        const char *urls[] = {kPublicUrl, kPrivateUrl, kOnSubnetUrl, "http://"};
        long heap0 = 0, blocks0 = 0, rss0 = 0, blocksHalf = 0;
        auto start = Clock::now();
        for (long i = 0; i < 1000000; ++i) {
            if (i % 1000 == 0) {
                const long change = i / 1000;
                if (change % 2 == 0) {
                    const char *key = "http_port";
                    const std::string port = std::to_string(3128 + change % 4);
                    const char *value = port.c_str();
                    VELKProxyKeysApply(&key, &value, 1);
                } else {
                    test_ip::Run(std::string(change % 4 == 1 ? "addr add" : "addr del") +
                                 " 198.18.250.1/32 dev v0");
                }
            }
            benchmark::DoNotOptimize(
                VELKProxyResolverGetProxyUrl(handle, urls[i % 4], buf, sizeof buf));
            if (i == 550000) blocksHalf = failing_alloc::LiveBlocks();
            if (i == 100000) {
                heap0 = HeapBytes();
                blocks0 = failing_alloc::LiveBlocks();
                rss0 = ResidentKiB();
            }
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        state.counters["heap_growth_bytes"] = static_cast<double>(HeapBytes() - heap0);
        state.counters["block_growth"] = static_cast<double>(failing_alloc::LiveBlocks() - blocks0);
        state.counters["late_block_growth"] =
            static_cast<double>(failing_alloc::LiveBlocks() - blocksHalf);
        state.counters["rss_growth_kib"] = static_cast<double>(ResidentKiB() - rss0);
        VELKProxyResolverClose(handle);
        state.counters["closed_blocks"] = static_cast<double>(failing_alloc::LiveBlocks() - before);
    }
}

void RegisterHandleBenchmarks() {
    static const std::string hosts =
        std::string("127.0.0.1 localhost\n203.0.113.7 ") + kHostsName + "\n";
    sandbox::WriteFile("/etc/hosts", hosts, 0644);
    sandbox::WriteFile("/etc/nsswitch.conf", "hosts: files\n", 0644);
    // The decision for a name against the platform resolver's call for it.
    RegisterHandle({"Handle/hosts_name", &world::SmallConfig(), 1,
                    [] { return VELKProxyResolverIsNeedProxy(g_handle, kHostsName); },
                    [] { return long{Resolve(kHostsName)}; }, nullptr});
    // velkproxy url over 10,000 URLs against a loop of the handle's call
    // over the same URLs, with a handle of its own each round.
    std::string lines;
    for (const std::string &url : ManyUrls()) lines += url + "\n";
    sandbox::WriteFile(kManyUrlsPath, lines, 0644);
    RegisterHandle({"Command/url_10000", &world::SmallConfig(), 1,
                    [] { return CommandOver({"url"}, kManyUrlsPath); },
                    [] {
                        VELK_PROXY_RESOLVER *handle = VELKProxyResolverOpen();
                        long sum = 0;
                        char buf[256];
                        for (const std::string &url : ManyUrls()) {
                            const int rc =
                                VELKProxyResolverGetProxyUrl(handle, url.c_str(), buf, sizeof buf);
                            // As the command writes its answer.
                            sum += rc == 1 ? static_cast<long>(std::strlen(buf)) : rc;
                        }
                        VELKProxyResolverClose(handle);
                        return sum;
                    },
                    nullptr});
    // The same against the stateless call's loop, as the command was before.
    RegisterHandle({"Command/url_10000_to_calls", &world::SmallConfig(), 1,
                    [] { return CommandOver({"url"}, kManyUrlsPath); },
                    [] {
                        long sum = 0;
                        char buf[256];
                        for (const std::string &url : ManyUrls()) {
                            const int rc = VELKProxyGetProxyUrl(url.c_str(), buf, sizeof buf);
                            sum += rc == 1 ? static_cast<long>(std::strlen(buf)) : rc;
                        }
                        return sum;
                    },
                    nullptr});
    benchmark::RegisterBenchmark("Handle/memory_1000000", MeasureHandleMemory)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMicrosecond);
}

// What a row of the summary reads its ratio against.
enum class Against { kFloor, kLeast, kPeer };

// One row of the summary.
struct Row {
    Row(std::string l, std::string f, std::optional<double> t = {}, Against a = Against::kFloor)
        : label(std::move(l)), figure(std::move(f)), target(t), against(a) {}

    std::string label;
    std::string figure;
    std::optional<double> target;  // the ratio it must not exceed
    Against against;
};

std::vector<Row> SummaryRows() {
    std::vector<Row> rows;
    for (int n : kInterfaceCounts) {
        std::string at = "/" + std::to_string(n);
        std::string ifs = std::to_string(n) + (n == 1 ? " interface" : " interfaces");
        rows.push_back({"URL, proxied public literal, " + ifs, "Url/proxied" + at});
        rows.push_back({"  to its strict limit", "Url/proxied" + at, 1.05, Against::kLeast});
        rows.push_back({"  to libproxy (the machine's /etc)", "Url/proxied" + at,
                        n == 8 ? std::optional<double>(1.0) : std::nullopt, Against::kPeer});
        rows.push_back({"URL, bypassed private literal, " + ifs, "Url/bypassed" + at});
        rows.push_back({"  to its strict limit", "Url/bypassed" + at, 1.05, Against::kLeast});
        rows.push_back(
            {"  to libproxy (the machine's /etc)", "Url/bypassed" + at, {}, Against::kPeer});
        rows.push_back({"URL, public literal on a local subnet, " + ifs, "Url/on_subnet" + at});
        rows.push_back({"bypass decision, public literal, " + ifs, "Bypass/public" + at});
        rows.push_back({"bypass decision, private literal, " + ifs, "Bypass/private" + at});
        rows.push_back({"enumeration, " + ifs, "Enumerate" + at});
        rows.push_back({"handle, proxied literal, " + ifs + " (floor: the call)",
                        "Handle/proxied" + at, n == 8 ? std::optional<double>(0.2) : std::nullopt});
    }
    rows.push_back({"address query (floor: two reads)", "Query/addr"});
    rows.push_back({"credential query", "Query/auth"});
    rows.push_back({"policy record load, small", "Load/policy"});
    rows.push_back({"server record load, small", "Load/server"});
    rows.push_back({"policy record load, 10,000 lines", "Load/policy_10000_lines", 3.0});
    rows.push_back({"server record load, 10,000 lines", "Load/server_10000_lines", 3.0});
    rows.push_back({"policy record load, 100,000 lines", "Load/policy_100000_lines", 3.0});
    rows.push_back(
        {"URL, proxied, 10,000 lines (floor: a policy load)", "Url/proxied_10000_lines"});
    rows.push_back(
        {"  to the file read and one pass", "Url/proxied_10000_lines", {}, Against::kLeast});
    rows.push_back(
        {"URL, proxied, 100,000 lines (floor: a policy load)", "Url/proxied_100000_lines", 1.15});
    rows.push_back(
        {"  to the file read and one pass", "Url/proxied_100000_lines", {}, Against::kLeast});
    rows.push_back(
        {"policy load, second non-root user (floor: the first)", "Load/policy_second_user", 2.0});
    rows.push_back({"save of the policy record (floor with its syncs)", "Save/policy", 1.3});
    rows.push_back({"cache refresh, small caller", "Refresh/small_caller"});
    rows.push_back(
        {"URL lookup p99 during saves (floor: p99 alone)", "Lookup/p99_during_saves", 2.0});
    rows.push_back(
        {"root save, 200,000 names in /tmp (floor: none)", "Save/policy_200000_planted", 1.5});
    rows.push_back(
        {"cold root load, 200,000 names in /tmp (floor: none)", "Load/cold_200000_planted", 1.5});
    rows.push_back({"cache refresh, caller of 1 GiB", "Refresh/caller_of_1GiB"});
    rows.push_back({"handle, name in /etc/hosts (floor: getaddrinfo)", "Handle/hosts_name", 1.3});
    rows.push_back(
        {"velkproxy url, 10,000 URLs (floor: a handle loop)", "Command/url_10000", 1.05});
    rows.push_back(
        {"velkproxy url, 10,000 URLs (floor: a call loop)", "Command/url_10000_to_calls", 1.05});
    return rows;
}

// The console report, and at the end the summary of ratios.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        // Each repetition, or only the median when that is all there is.
        bool medians_only = std::none_of(runs.begin(), runs.end(), [](const Run &run) {
            return run.run_type == Run::RT_Iteration;
        });
        for (const Run &run : runs) {
            if (run.error_occurred) continue;
            if (medians_only ? run.aggregate_name != "median" : run.run_type != Run::RT_Iteration)
                continue;
            Sample &s = samples_[run.run_name.function_name];
            s.values["us"].push_back(run.GetAdjustedRealTime());  // every unit is microseconds
            for (const auto &[name, counter] : run.counters)
                s.values[name].push_back(counter.value);
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::FILE *out = stdout;
        std::fflush(out);
        std::fprintf(out,
                     "\nSummary, medians of the repetitions: microseconds per call, its floor's "
                     "(the kernel calls\nof the plain sequence, timed call for call beside "
                     "it), their ratio, heap allocations\n");
        std::fprintf(out, "%-44s %9s %9s %7s %7s  %s\n", "figure", "us", "floor us", "ratio",
                     "allocs", "target");
        int missed = 0;
        auto report = [&](const std::string &label, double us, double floor, double ratio,
                          double allocs, std::optional<double> target) {
            std::string verdict;
            if (target) {
                bool met = ratio <= *target;
                missed += met ? 0 : 1;
                char text[48];
                std::snprintf(text, sizeof text, "<= %.2f %s", *target, met ? "met" : "MISSED");
                verdict = text;
            }
            std::fprintf(out, "%-44s %9.2f %9.2f %7.3f %7.2f  %s\n", label.c_str(), us, floor,
                         ratio, allocs, verdict.c_str());
        };
        for (const Row &row : SummaryRows()) {
            auto us = Median(row.figure, "us");
            const char *ratioName = row.against == Against::kFloor   ? "ratio"
                                    : row.against == Against::kLeast ? "to_least"
                                                                     : "to_peer";
            auto ratio = Median(row.figure, ratioName);
            auto floor = row.against == Against::kPeer ? Median(row.figure, "peer_us")
                                                       : Median(row.figure, "floor_us");
            if (!us || !floor || !ratio) continue;
            double allocs = Median(row.figure, "allocs").value_or(0);
            report(row.label, *us, row.against == Against::kLeast ? *us / *ratio : *floor, *ratio,
                   allocs, row.target);
        }
        if (!g_peer) std::fprintf(out, "(libproxy is not installed: no rows beside it)\n");

        // How the cost grows with the interfaces.
        auto at = [&](const char *kind, int n) {
            return Median(std::string("Url/") + kind + "/" + std::to_string(n), "us");
        };
        // Across the run, and in the same rounds in two namespaces.
        if (auto one = at("bypassed", 1), many = at("bypassed", 256); one && many)
            report("URL, bypassed, 256 interfaces to 1 (runs apart)", *many, *one, *many / *one,
                   Median("Url/bypassed/256", "allocs").value_or(0), {});
        if (auto us = Median("Url/bypassed_flat/256", "us"),
            one = Median("Url/bypassed_flat/256", "floor_us"),
            ratio = Median("Url/bypassed_flat/256", "ratio");
            us && one && ratio)
            report("URL, bypassed, 256 interfaces to 1 (same rounds)", *us, *one, *ratio,
                   Median("Url/bypassed/256", "allocs").value_or(0), 1.1);
        if (auto one = Median("Handle/proxied/1", "us"), many = Median("Handle/proxied/256", "us");
            one && many)
            report("handle, proxied, 256 interfaces to 1", *many, *one, *many / *one,
                   Median("Handle/proxied/256", "allocs").value_or(0), 1.1);
        if (auto bytes = Median("Handle/memory_1000000", "handle_bytes")) {
            std::fprintf(out,
                         "%-44s %9.0f bytes at open (one block), %.0f blocks holding a reading "
                         "and a listing, %.0f after its release\n",
                         "handle, heap", *bytes,
                         Median("Handle/memory_1000000", "holding_blocks").value_or(-1),
                         Median("Handle/memory_1000000", "closed_blocks").value_or(-1));
            const double heap = Median("Handle/memory_1000000", "heap_growth_bytes").value_or(-1);
            const double blocks = Median("Handle/memory_1000000", "block_growth").value_or(-1);
            const double rss = Median("Handle/memory_1000000", "rss_growth_kib").value_or(-1);
            const double late = Median("Handle/memory_1000000", "late_block_growth").value_or(-1);
            // The process's own blocks (the saves', the C library's) come and
            // go by a few; growth with the decisions would be thousands.
            const bool met = late <= 16 && rss <= 0;
            missed += met ? 0 : 1;
            std::fprintf(out, "%-44s %9.0f heap bytes, %.0f blocks, %.0f KiB resident\n",
                         "handle, growth, 100,000 to 1,000,000 decisions", heap, blocks, rss);
            std::fprintf(out, "%-44s %9.0f blocks  <= 16, no resident growth %s\n",
                         "handle, growth, 550,000 to 1,000,000", late, met ? "met" : "MISSED");
        }
        if (auto one = at("proxied", 1), many = at("proxied", 32); one && many) {
            double growth = (*many - *one) / 31;
            bool met = growth <= 1.2;
            missed += met ? 0 : 1;
            std::fprintf(out, "%-44s %9.2f us per interface  <= 1.20 %s\n",
                         "URL, proxied, growth from 1 to 32", growth, met ? "met" : "MISSED");
        }

        if (auto pac = Median("Command/pac", "us"), url = Median("Command/pac", "floor_us");
            pac && url) {
            report("velkproxy pac to one velkproxy url", *pac, *url, *pac / *url,
                   Median("Command/pac", "allocs").value_or(0), 2.0);
            bool met = *pac <= 3000;
            missed += met ? 0 : 1;
            std::fprintf(out, "%-44s %9.2f us  <= 3000 %s\n", "velkproxy pac, one process", *pac,
                         met ? "met" : "MISSED");
        }

        for (const char *host : {"public_literal", "private_literal"}) {
            const std::string name = std::string("NoProxy/100_entries/") + host;
            auto extra = Median(name, "extra_us");
            if (!extra) continue;
            bool met = *extra <= 1.0;
            missed += met ? 0 : 1;
            std::fprintf(out, "%-44s %9.2f us more per lookup  <= 1.00 %s\n",
                         ("URL, " + std::string(host) + ", 100 no_proxy entries").c_str(), *extra,
                         met ? "met" : "MISSED");
        }
        if (auto us = Median("NoProxy/100_entries/listed_name", "us"),
            floor = Median("NoProxy/100_entries/listed_name", "floor_us"),
            ratio = Median("NoProxy/100_entries/listed_name", "ratio");
            us && floor && ratio)
            report("URL, listed name, to an unlisted literal", *us, *floor, *ratio,
                   Median("NoProxy/100_entries/listed_name", "allocs").value_or(0), {});

        auto small = Median("Refresh/small_caller", "us");
        auto large = Median("Refresh/caller_of_1GiB", "us");
        if (small && large)
            report("  1 GiB caller to the small caller", *large, *small, *large / *small,
                   Median("Refresh/caller_of_1GiB", "allocs").value_or(0), 1.2);

        // System calls of one call, counted through ptrace.
        std::fprintf(out, "\nSystem calls per URL resolution, against the strict limit's:\n");
        for (const char *kind : {"proxied", "bypassed", "on_subnet"}) {
            for (int n : kInterfaceCounts) {
                std::string name = std::string("Url/") + kind + "/" + std::to_string(n);
                auto calls = Median(name, "syscalls");
                if (!calls) continue;
                // No more than the strict limit makes.
                std::optional<long> target;
                if (auto least = Median(name, "least_syscalls")) target = static_cast<long>(*least);
                std::string verdict;
                if (target) {
                    bool met = *calls <= *target;
                    missed += met ? 0 : 1;
                    verdict = "<= " + std::to_string(*target) + (met ? " met" : " MISSED");
                }
                std::fprintf(out, "  %-24s %5.0f  %s\n", name.c_str(), *calls, verdict.c_str());
            }
        }
        // The resolver's allocations are not the library's.
        if (auto resolver = Median("Resolver/public_literal", "allocs")) {
            std::fprintf(out,
                         "\nHeap allocations per call of the library's own, the resolver's "
                         "%.2f taken off:\n",
                         *resolver);
            for (const char *kind : {"proxied", "bypassed"}) {
                for (int n : kInterfaceCounts) {
                    std::string name = std::string("Url/") + kind + "/" + std::to_string(n);
                    auto allocs = Median(name, "allocs");
                    if (!allocs) continue;
                    double own = *allocs - *resolver;
                    missed += own <= 2 ? 0 : 1;
                    std::fprintf(out, "  %-24s %5.2f  <= 2 %s\n", name.c_str(), own,
                                 own <= 2 ? "met" : "MISSED");
                }
            }
            for (int n : kInterfaceCounts) {
                std::string name = "Enumerate/" + std::to_string(n);
                if (auto allocs = Median(name, "allocs")) {
                    missed += *allocs == 0 ? 0 : 1;
                    std::fprintf(out, "  %-24s %5.2f  == 0 %s\n", name.c_str(), *allocs,
                                 *allocs == 0 ? "met" : "MISSED");
                }
            }
        }
        std::fprintf(out, "\n%s\n", missed == 0 ? "every target met" : "some target MISSED");
    }

private:
    struct Sample {
        std::map<std::string, std::vector<double>> values;
    };

    std::optional<double> Median(const std::string &name, const std::string &value) {
        auto it = samples_.find(name);
        if (it == samples_.end()) return std::nullopt;
        auto v = it->second.values.find(value);
        if (v == it->second.values.end() || v->second.empty()) return std::nullopt;
        std::vector<double> sorted = v->second;
        std::sort(sorted.begin(), sorted.end());
        return sorted[sorted.size() / 2];
    }

    std::map<std::string, Sample> samples_;
};

}  // namespace

int main(int argc, char **argv) {
    // Everything the benchmarks touch lies in the sandbox: its own /etc,
    // /tmp, /dev and network namespace.  libproxy is no job of the library's:
    // its process is started first and stays on the machine's own /etc.
    g_peer = peer::Start();
    std::string error;
    if (!sandbox::Enter(&error)) {
        std::fprintf(stderr, "cannot enter the sandbox: %s\n", error.c_str());
        return 2;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    g_peer = g_peer && peer::Join();
    std::fprintf(stderr, "%s\n",
                 g_peer ? "URL figures beside libproxy (libproxy.so.1, its own modules only, in a "
                          "process on the machine's own /etc)"
                        : "libproxy.so.1 not found: URL figures without it");
    RegisterConfigBenchmarks();
    RegisterInterfaceBenchmarks();
    RegisterCommandBenchmarks();
    RegisterListBenchmarks();
    RegisterHandleBenchmarks();
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
