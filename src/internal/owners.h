// Owners for the C resources that the library holds.
#ifndef VELKPROXY_INTERNAL_OWNERS_H
#define VELKPROXY_INTERNAL_OWNERS_H

#include <netdb.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "velkproxy.h"

namespace velk {

// A descriptor that is closed when it goes out of scope.
class UniqueFd {
public:
    UniqueFd() noexcept = default;
    // Takes ownership. A negative value, such as the -1 of a failed open, makes an empty owner, so
    // a call's result can be passed in unchecked.
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd &&other) noexcept : fd_(other.Release()) {}
    UniqueFd &operator=(UniqueFd &&other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;
    ~UniqueFd() { Reset(); }

    int Get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    // Gives up ownership without closing: the caller must close what it gets, or -1 if nothing was
    // held.
    int Release() noexcept { return std::exchange(fd_, -1); }
    // The old descriptor is closed before the new one is stored, so `fd` must not be the number
    // already held: it would be kept after its close.
    void Reset(int fd = -1) noexcept {
        if (fd_ >= 0) {
            // errno of the caller's failure must survive the cleanup.
            int saved = errno;
            ::close(fd_);
            errno = saved;
        }
        fd_ = fd;
    }
    // Closes now and reports the result, for write paths.
    int Close() noexcept {
        // Let go first, so that the destructor cannot close the number again, even after a failed
        // close. With nothing held the answer is 0.
        int fd = Release();
        return fd < 0 ? 0 : ::close(fd);
    }

private:
    int fd_ = -1;
};

struct FreeDeleter {
    void operator()(void *p) const noexcept { std::free(p); }
};
// Only for memory from the malloc family; no destructor of T runs.
template <class T>
using MallocPtr = std::unique_ptr<T, FreeDeleter>;

// unique_ptr skips the deleter for null, which fclose must not get.
struct FcloseDeleter {
    void operator()(FILE *f) const noexcept { std::fclose(f); }
};
using UniqueFile = std::unique_ptr<FILE, FcloseDeleter>;

// freeaddrinfo frees the whole chain, so own only its head.
struct AddrInfoDeleter {
    void operator()(addrinfo *ai) const noexcept { freeaddrinfo(ai); }
};
using UniqueAddrInfo = std::unique_ptr<addrinfo, AddrInfoDeleter>;

struct ConfListDeleter {
    void operator()(ConfKV *list) const noexcept { ConfListFree(list); }
};
using UniqueConfList = std::unique_ptr<ConfKV, ConfListDeleter>;

struct ProxyInfoDeleter {
    void operator()(VELK_PROXY_INFO *rec) const noexcept { VELKProxyInfoFree(rec); }
};
using UniqueProxyInfo = std::unique_ptr<VELK_PROXY_INFO, ProxyInfoDeleter>;

struct ProxySettingDeleter {
    void operator()(VELK_PROXY_SETTING *rec) const noexcept { VELKProxySettingFree(rec); }
};
using UniqueProxySetting = std::unique_ptr<VELK_PROXY_SETTING, ProxySettingDeleter>;

}  // namespace velk

#endif
