// SPDX-License-Identifier: MIT
// The saves' lock: one file beside the configuration, locked for the whole
// of a save, so that saves serialise across processes.
#ifndef VELKPROXY_RECORD_SAVE_LOCK_H
#define VELKPROXY_RECORD_SAVE_LOCK_H

#include "base/owners.h"

namespace velk::record {

// Takes the saves' lock, waiting while other saves keep ending; the locked
// file's descriptor, or none when it cannot be had.  The lock is released
// when the descriptor is closed.
UniqueFd LockSaves() noexcept;

}  // namespace velk::record

#endif
