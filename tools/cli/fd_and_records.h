// SPDX-License-Identifier: MIT
// Owners that release a descriptor or one of the library's records on
// every path.
#ifndef VELKPROXY_TOOLS_FD_AND_RECORDS_H
#define VELKPROXY_TOOLS_FD_AND_RECORDS_H

#include <unistd.h>

#include <cstring>
#include <memory>

#include "velkproxy.h"

namespace velkcli {

// Closes its descriptor on every path.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

struct InfoDeleter {
    void operator()(VELK_PROXY_INFO *rec) const noexcept { VELKProxyInfoFree(rec); }
};
struct SettingDeleter {
    void operator()(VELK_PROXY_SETTING *rec) const noexcept { VELKProxySettingFree(rec); }
};
// Wipes the values first: one of them may be the password.
struct ConfListDeleter {
    void operator()(ConfKV *list) const noexcept {
        for (ConfKV *kv = list; kv != nullptr; kv = kv->pNext)
            if (kv->szValue != nullptr) ::explicit_bzero(kv->szValue, std::strlen(kv->szValue));
        ConfListFree(list);
    }
};
using Info = std::unique_ptr<VELK_PROXY_INFO, InfoDeleter>;
using Setting = std::unique_ptr<VELK_PROXY_SETTING, SettingDeleter>;
using ConfList = std::unique_ptr<ConfKV, ConfListDeleter>;

}  // namespace velkcli

#endif
