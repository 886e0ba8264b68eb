// SPDX-License-Identifier: MIT
#include "cli/decision_handle.h"

#include <cerrno>
#include <memory>

#include "cli/reads.h"

namespace velkcli {
namespace {

// The library's read cache, as its header names it.
constexpr char kCachePath[] = "/tmp/velkproxy.conf";

struct HandleCloser {
    void operator()(VELK_PROXY_RESOLVER *resolver) const { VELKProxyResolverClose(resolver); }
};

}  // namespace

VELK_PROXY_RESOLVER *DecisionHandle() {
    static std::unique_ptr<VELK_PROXY_RESOLVER, HandleCloser> handle(VELKProxyResolverOpen());
    return handle.get();
}

int ProxyUrl(const char *url, char *buf, int size) {
    if (VELK_PROXY_RESOLVER *resolver = DecisionHandle())
        return VELKProxyResolverGetProxyUrl(resolver, url, buf, size);
    return VELKProxyGetProxyUrl(url, buf, size);
}

int NeedsProxy(const char *host) {
    if (VELK_PROXY_RESOLVER *resolver = DecisionHandle())
        return VELKProxyResolverIsNeedProxy(resolver, host);
    return VELKProxyIsNeedProxy(host);
}

ConfigurationVersion::Look ConfigurationVersion::Take(const char *path, bool follow) {
    Look look;
    if ((follow ? ::stat(path, &look.st) : ::lstat(path, &look.st)) != 0) {
        look.error = errno;
        look.st = {};
    }
    return look;
}

bool ConfigurationVersion::Same(const Look &a, const Look &b) {
    auto same_time = [](const timespec &x, const timespec &y) {
        return x.tv_sec == y.tv_sec && x.tv_nsec == y.tv_nsec;
    };
    return a.error == b.error && a.st.st_dev == b.st.st_dev && a.st.st_ino == b.st.st_ino &&
           a.st.st_mode == b.st.st_mode && a.st.st_nlink == b.st.st_nlink &&
           a.st.st_uid == b.st.st_uid && a.st.st_gid == b.st.st_gid &&
           a.st.st_size == b.st.st_size && same_time(a.st.st_mtim, b.st.st_mtim) &&
           same_time(a.st.st_ctim, b.st.st_ctim);
}

bool ConfigurationVersion::Settled(const Look &look, const timespec &now) {
    if (look.error != 0) return true;
    // File times come from the coarse clock, a tick (at most 10 ms) behind;
    // a file system that keeps whole milliseconds or coarser gets two
    // seconds.
    auto before = [&](const timespec &t) {
        const bool fine = t.tv_nsec % 1000000 != 0;
        const long long margin = fine ? 20000000LL : 2000000000LL;
        const long long at = t.tv_sec * 1000000000LL + t.tv_nsec;
        return at + margin < now.tv_sec * 1000000000LL + now.tv_nsec;
    };
    return before(look.st.st_mtim) && before(look.st.st_ctim);
}

bool ConfigurationVersion::Unchanged() {
    // The clock before the files: a change after this moment carries a
    // later time than any that Settled accepted.
    timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    // The configuration followed and as its path's own entry: a dangling
    // link is unread, where nothing at all is no configuration.
    const Look cache = Take(kCachePath, false), conf_entry = Take(kConfigurationPath, false);
    // Only a link leads elsewhere.
    const Look conf = conf_entry.error == 0 && S_ISLNK(conf_entry.st.st_mode)
                          ? Take(kConfigurationPath, true)
                          : conf_entry;
    if (valid_ && Same(cache, cache_) && Same(conf, conf_) && Same(conf_entry, conf_entry_))
        return true;
    valid_ = Settled(cache, now) && Settled(conf, now) && Settled(conf_entry, now);
    cache_ = cache;
    conf_ = conf;
    conf_entry_ = conf_entry;
    return false;
}

}  // namespace velkcli
