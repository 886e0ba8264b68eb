// The library's calls beside their floors, in the test sandbox, with a
// summary of ratios at the end.  Every benchmark also counts the heap
// allocations of a call.
#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>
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
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "failing_alloc.h"
#include "floors.h"
#include "sandbox.h"
#include "velkproxy.h"
#include "world.h"

namespace {

constexpr char kCache[] = "/tmp/velkproxy.conf";
constexpr char kPublicHost[] = "203.0.113.7";
constexpr char kPrivateHost[] = "10.1.2.3";
constexpr char kPublicUrl[] = "http://203.0.113.7/";
constexpr char kPrivateUrl[] = "http://10.1.2.3/";
constexpr int kInterfaceCounts[] = {1, 8, 32};

// A buffer as large as any configuration of the benchmark.
char g_read_buf[1 << 20];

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

using Call = std::function<long()>;
using Clock = std::chrono::steady_clock;

// One figure and what it is read against.
struct Bench {
    std::string name;
    const std::string *config;
    int interfaces = 0;
    Call figure;
    Call floor;  // the kernel calls of the plain sequence
    Call least;  // optional: the least that the answer needs
};

// Times the figure and, call for call in turn with it, its floors, so that
// the ratio holds up while the machine's speed drifts.  Then counts the
// heap allocations of a few more calls of the figure.
void Measure(benchmark::State &state, const Bench &bench) {
    Clock::duration figure{}, floor{}, least{};
    bool odd = false;
    for (auto _ : state) {
        auto time = [](const Call &call, Clock::duration &sum) {
            auto start = Clock::now();
            benchmark::DoNotOptimize(call());
            auto took = Clock::now() - start;
            sum += took;
            return took;
        };
        // Each goes first every other time.
        if (odd) time(bench.floor, floor);
        auto took = time(bench.figure, figure);
        if (!odd) time(bench.floor, floor);
        if (bench.least) time(bench.least, least);
        odd = !odd;
        state.SetIterationTime(std::chrono::duration<double>(took).count());
    }
    auto per_call = [&](Clock::duration sum) {
        return std::chrono::duration<double, std::micro>(sum).count() /
               static_cast<double>(state.iterations());
    };
    state.counters["floor_us"] = per_call(floor);
    state.counters["ratio"] = per_call(figure) / per_call(floor);
    if (bench.least) state.counters["to_least"] = per_call(figure) / per_call(least);

    constexpr int kCounted = 32;
    failing_alloc::FailAt(LONG_MAX, false);  // counts, never fails
    for (int i = 0; i < kCounted; ++i) benchmark::DoNotOptimize(bench.figure());
    state.counters["allocs"] = static_cast<double>(failing_alloc::Disarm()) / kCounted;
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
    auto load = [](uid_t uid, Clock::duration &sum) {
        As(uid);
        auto start = Clock::now();
        benchmark::DoNotOptimize(VELKProxySettingFree(VELKProxySettingInit()));
        auto took = Clock::now() - start;
        As(0);
        sum += took;
        return took;
    };
    Clock::duration second{}, first{};
    bool odd = false;
    for (auto _ : state) {
        if (odd) load(kFirstUser, first);
        auto took = load(kSecondUser, second);
        if (!odd) load(kFirstUser, first);
        odd = !odd;
        state.SetIterationTime(std::chrono::duration<double>(took).count());
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["floor_us"] = std::chrono::duration<double, std::micro>(first).count() / n;
    state.counters["ratio"] = std::chrono::duration<double>(second).count() /
                              std::chrono::duration<double>(first).count();
    constexpr int kCounted = 32;
    As(kSecondUser);
    failing_alloc::FailAt(LONG_MAX, false);  // counts, never fails
    for (int i = 0; i < kCounted; ++i)
        benchmark::DoNotOptimize(VELKProxySettingFree(VELKProxySettingInit()));
    state.counters["allocs"] = static_cast<double>(failing_alloc::Disarm()) / kCounted;
    As(0);
    struct stat st {};
    if (::stat(kCache, &st) != 0 || st.st_uid != kFirstUser)
        state.SkipWithError("the first user's cache did not stay in place");
    // The other benchmarks read root's cache.
    ::unlink(kCache);
    ConfCacheUpdate();
}

long ReadThrice() {
    return ReadCache() + ReadCache() + ReadCache();
}

void RegisterInterfaceBenchmarks() {
    const std::string *small = &world::SmallConfig();
    using floors::Scan;
    for (int n : kInterfaceCounts) {
        const std::string at = "/" + std::to_string(n);
        // The plain sequence: three reads of the cache and the whole
        // listing for the URL; one read and the listing for the decision.
        Call url_floor = [] { return ReadThrice() + floors::Interfaces(Scan::kWhole); };
        Call bypass_floor = [] { return ReadCache() + floors::Interfaces(Scan::kWhole); };
        Call least_private = [] { return ReadCache() + floors::Interfaces(Scan::kFailingSteps); };
        Call least_public = [] { return ReadCache() + floors::Interfaces(Scan::kSubnets); };
        Register({"Url/proxied" + at, small, n, [] { return Url(kPublicUrl); }, url_floor,
                  least_public});
        Register({"Url/bypassed" + at, small, n, [] { return Url(kPrivateUrl); }, url_floor,
                  least_private});
        Register({"Bypass/public" + at, small, n, [] { return VELKProxyIsNeedProxy(kPublicHost); },
                  bypass_floor, least_public});
        Register({"Bypass/private" + at, small, n,
                  [] { return VELKProxyIsNeedProxy(kPrivateHost); }, bypass_floor, least_private});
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

// One row of the summary.
struct Row {
    Row(std::string l, std::string f, std::optional<double> t = {}, bool least = false)
        : label(std::move(l)), figure(std::move(f)), target(t), to_least(least) {}

    std::string label;
    std::string figure;
    std::optional<double> target;  // the ratio it must not exceed
    bool to_least;                 // read against the least floor
};

std::vector<Row> SummaryRows() {
    std::vector<Row> rows;
    for (int n : kInterfaceCounts) {
        std::string at = "/" + std::to_string(n);
        std::string ifs = std::to_string(n) + (n == 1 ? " interface" : " interfaces");
        std::optional<double> proxied, bypassed;
        if (n == 1) proxied = 0.75, bypassed = 0.65;
        if (n == 32) proxied = 0.5, bypassed = 0.3;
        rows.push_back({"URL, proxied public literal, " + ifs, "Url/proxied" + at, proxied});
        rows.push_back({"  to the least it needs", "Url/proxied" + at, std::nullopt, true});
        rows.push_back({"URL, bypassed private literal, " + ifs, "Url/bypassed" + at, bypassed});
        rows.push_back({"  to the least it needs", "Url/bypassed" + at, std::nullopt, true});
        rows.push_back({"bypass decision, public literal, " + ifs, "Bypass/public" + at});
        rows.push_back({"bypass decision, private literal, " + ifs, "Bypass/private" + at});
        rows.push_back({"enumeration, " + ifs, "Enumerate" + at});
    }
    rows.push_back({"address query (floor: two reads)", "Query/addr"});
    rows.push_back({"credential query", "Query/auth"});
    rows.push_back({"policy record load, small", "Load/policy"});
    rows.push_back({"server record load, small", "Load/server"});
    rows.push_back({"policy record load, 10,000 lines", "Load/policy_10000_lines", 3.0});
    rows.push_back({"server record load, 10,000 lines", "Load/server_10000_lines", 3.0});
    rows.push_back(
        {"policy load, second non-root user (floor: the first)", "Load/policy_second_user", 2.0});
    rows.push_back({"save of the policy record", "Save/policy"});
    rows.push_back({"cache refresh, small caller", "Refresh/small_caller"});
    rows.push_back({"cache refresh, caller of 1 GiB", "Refresh/caller_of_1GiB"});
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
            auto floor = Median(row.figure, "floor_us");
            auto ratio = Median(row.figure, row.to_least ? "to_least" : "ratio");
            if (!us || !floor || !ratio) continue;
            double allocs = Median(row.figure, "allocs").value_or(0);
            report(row.label, *us, row.to_least ? *us / *ratio : *floor, *ratio, allocs,
                   row.target);
        }
        auto small = Median("Refresh/small_caller", "us");
        auto large = Median("Refresh/caller_of_1GiB", "us");
        if (small && large)
            report("  1 GiB caller to the small caller", *large, *small, *large / *small,
                   Median("Refresh/caller_of_1GiB", "allocs").value_or(0), 1.2);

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
                    missed += own <= 3 ? 0 : 1;
                    std::fprintf(out, "  %-24s %5.2f  <= 3 %s\n", name.c_str(), own,
                                 own <= 3 ? "met" : "MISSED");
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
    // /tmp, /dev and network namespace.
    std::string error;
    if (!sandbox::Enter(&error)) {
        std::fprintf(stderr, "cannot enter the sandbox: %s\n", error.c_str());
        return 2;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RegisterConfigBenchmarks();
    RegisterInterfaceBenchmarks();
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
