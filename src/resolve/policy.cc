// SPDX-License-Identifier: MIT
#include "resolve/policy.h"

#include "base/call_status.h"
#include "velkproxy.h"

namespace velk::resolve {

Result Policy::Load(conf::CacheKeep *keep) noexcept {
    if (reading_.Read(keep) != Result::kOk) return Result::kNoMemory;
    // Both failures return before values_ is assigned, so the policy must not be queried after
    // one.
    if (reading_.Unread()) return Result::kReadDevice;
    values_ = record::PickQueries(reading_.View());
    return Result::kOk;
}

int LoadForQuery(Policy &policy, conf::CacheKeep *keep) noexcept {
    switch (policy.Load(keep)) {
        case Result::kOk:
            return 0;
        case Result::kReadDevice:
            return FailWith(PROXY_ERR_CONF_UNREAD);
        // Load's one remaining result is kNoMemory; a new failure code there would also be
        // reported as lack of storage unless given its own case.
        default:
            return FailWith(PROXY_ERR_NO_STORAGE);
    }
}

}  // namespace velk::resolve
