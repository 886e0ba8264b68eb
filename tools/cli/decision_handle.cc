// SPDX-License-Identifier: MIT
#include "cli/decision_handle.h"

#include <memory>

namespace velkcli {
namespace {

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

}  // namespace velkcli
