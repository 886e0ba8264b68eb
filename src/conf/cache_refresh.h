// SPDX-License-Identifier: MIT
// The cache's refresh, for ConfCacheUpdate, the reads without a trusted
// cache and the saves.
#ifndef VELKPROXY_CONF_CACHE_REFRESH_H
#define VELKPROXY_CONF_CACHE_REFRESH_H

#include "base/owners.h"
#include "base/result.h"

namespace velk::conf {

// What a refresh makes of a copy program that did not succeed.
enum class FailedCopy {
    kKeepsCache,  // a refresh that left the cache as it was: kOk
    kFails,       // kWriteDevice
};

// The refresh of ConfCacheUpdate: kOk, kWriteDevice or kCreateFile.
// `built`, when given, receives a descriptor of the copy that this call
// made, also when it could not be put in place (none when the copy program
// failed).  Logs nothing.
Result RefreshCache(FailedCopy failed_copy, UniqueFd *built) noexcept;

}  // namespace velk::conf

#endif
