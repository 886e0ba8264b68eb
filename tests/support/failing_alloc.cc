// SPDX-License-Identifier: MIT
#include "failing_alloc.h"

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void __libc_free(void *);
void *__libc_memalign(size_t, size_t);
}

namespace failing_alloc {
namespace {

std::atomic<bool> g_armed{false};
std::atomic<bool> g_sticky{false};
std::atomic<long> g_fail_at{0};
std::atomic<long> g_count{0};
std::atomic<long> g_live{0};

// True when this allocation is to fail.
bool ShouldFail() {
    if (!g_armed.load(std::memory_order_relaxed)) return false;
    long n = g_count.fetch_add(1) + 1;
    long at = g_fail_at.load();
    return n == at || (g_sticky.load() && n > at);
}

void *Counted(void *p) {
    if (p != nullptr) g_live.fetch_add(1, std::memory_order_relaxed);
    return p;
}

}  // namespace

void FailAt(long n, bool sticky) {
    g_count = 0;
    g_fail_at = n;
    g_sticky = sticky;
    g_armed = true;
}

long Disarm() {
    g_armed = false;
    return g_count.load();
}

long LiveBlocks() {
    return g_live.load();
}

}  // namespace failing_alloc

using failing_alloc::Counted;
using failing_alloc::ShouldFail;

extern "C" {

void *malloc(size_t size) {
    if (ShouldFail()) return errno = ENOMEM, nullptr;
    return Counted(__libc_malloc(size));
}

void *calloc(size_t n, size_t size) {
    if (ShouldFail()) return errno = ENOMEM, nullptr;
    return Counted(__libc_calloc(n, size));
}

void *realloc(void *p, size_t size) {
    if (p == nullptr) return malloc(size);
    if (size == 0) {
        free(p);
        return nullptr;
    }
    if (ShouldFail()) return errno = ENOMEM, nullptr;
    return __libc_realloc(p, size);
}

void free(void *p) {
    if (p == nullptr) return;
    failing_alloc::g_live.fetch_sub(1, std::memory_order_relaxed);
    __libc_free(p);
}

void *memalign(size_t align, size_t size) {
    if (ShouldFail()) return errno = ENOMEM, nullptr;
    return Counted(__libc_memalign(align, size));
}

void *aligned_alloc(size_t align, size_t size) {
    return memalign(align, size);
}

int posix_memalign(void **out, size_t align, size_t size) {
    void *p = memalign(align, size);
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}

void *valloc(size_t size) {
    return memalign(4096, size);
}
void *pvalloc(size_t size) {
    return memalign(4096, (size + 4095) & ~size_t{4095});
}

}  // extern "C"
