// SPDX-License-Identifier: MIT
#include "resolve/resolver.h"

#include <cstdlib>
#include <new>

#include "base/call_status.h"

const velk::resolve::Policy *VELK_PROXY_RESOLVER::Load() noexcept {
    if (keep_.Current()) return &policy_;
    if (velk::resolve::LoadForQuery(policy_, &keep_) != 0) {
        keep_.Forget();
        return nullptr;
    }
    return &policy_;
}

extern "C" VELKPROXY_API VELK_PROXY_RESOLVER *VELKProxyResolverOpen(void) noexcept {
    velk::BeginCall();
    void *block = std::malloc(sizeof(VELK_PROXY_RESOLVER));
    if (block == nullptr) return velk::NullWith<VELK_PROXY_RESOLVER>(PROXY_ERR_NO_STORAGE);
    return new (block) VELK_PROXY_RESOLVER();
}

extern "C" VELKPROXY_API void VELKProxyResolverClose(VELK_PROXY_RESOLVER *resolver) noexcept {
    if (resolver == nullptr) return;
    resolver->~VELK_PROXY_RESOLVER();
    std::free(resolver);
}
