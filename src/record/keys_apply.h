// SPDX-License-Identifier: MIT
// Some keys of the records changed in one save under the lock.
#ifndef VELKPROXY_RECORD_KEYS_APPLY_H
#define VELKPROXY_RECORD_KEYS_APPLY_H

namespace velk::record {

// `count` (at least 1) keys, none null, take their values: 0, or -1 with
// the reason noted, PROXY_ERR_PARAM before anything is read for an unknown
// key, a switch text other than yes or no in any case, or a line feed.
int ApplyKeys(const char *const *keys, const char *const *values, int count) noexcept;

}  // namespace velk::record

#endif
