#include "peer.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace peer {
namespace {

struct Factory;
Factory *(*g_new)() = nullptr;
char **(*g_get)(Factory *, const char *) = nullptr;
void (*g_free_proxies)(char **) = nullptr;
Factory *g_factory = nullptr;

}  // namespace

bool Load() {
    void *lib = ::dlopen("libproxy.so.1", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return false;
    g_new = reinterpret_cast<Factory *(*)()>(::dlsym(lib, "px_proxy_factory_new"));
    g_get = reinterpret_cast<char **(*)(Factory *, const char *)>(
        ::dlsym(lib, "px_proxy_factory_get_proxies"));
    g_free_proxies =
        reinterpret_cast<void (*)(char **)>(::dlsym(lib, "px_proxy_factory_free_proxies"));
    if (g_new == nullptr || g_get == nullptr || g_free_proxies == nullptr) return false;
    // Its configuration from the environment, as this library's from its
    // file: the same proxy, and the ranges that the decision bypasses.
    ::setenv("http_proxy", "http://proxy.example:3128", 1);
    ::setenv("https_proxy", "http://tls.example:3129", 1);
    ::setenv("no_proxy", "10.0.0.0/8,127.0.0.0/8,169.254.0.0/16,172.16.0.0/12,192.168.0.0/16", 1);
    g_factory = g_new();
    return g_factory != nullptr;
}

long Resolve(const char *url) {
    char **proxies = g_get(g_factory, url);
    if (proxies == nullptr) return -1;
    long n = 0;
    while (proxies[n] != nullptr) ++n;
    g_free_proxies(proxies);
    return n;
}

}  // namespace peer
