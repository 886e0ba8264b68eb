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
    const velk::CallScope call;
    void *block = std::malloc(sizeof(VELK_PROXY_RESOLVER));
    if (block == nullptr) return velk::NullWith<VELK_PROXY_RESOLVER>(PROXY_ERR_NO_STORAGE);
    return new (block) VELK_PROXY_RESOLVER();
}

extern "C" VELKPROXY_API void VELKProxyResolverClose(VELK_PROXY_RESOLVER *resolver) noexcept {
    if (resolver == nullptr) return;
    // Its socket's close is a cancellation point; the status is left as
    // the last call set it, as the other releases leave it.
    const velk::CancelHold hold;
    resolver->~VELK_PROXY_RESOLVER();
    std::free(resolver);
}
