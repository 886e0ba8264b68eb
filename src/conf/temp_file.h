// SPDX-License-Identifier: MIT
// The cache refresh's new files in /tmp: without a name until they are
// complete where the file system allows it, so that a refresh killed at any
// moment leaves nothing behind.
#ifndef VELKPROXY_CONF_TEMP_FILE_H
#define VELKPROXY_CONF_TEMP_FILE_H

#include <sys/types.h>

#include <cstddef>

#include "base/names.h"
#include "base/owners.h"
#include "base/result.h"

namespace velk::conf {

struct TempFile {
    UniqueFd fd;  // open for reading and writing
    // Its name in /tmp, empty while it has none.
    char path[64] = {};
    // What the copy program opens to write into it: the name, or, while it
    // has none, the copy program's own entry under /proc for the descriptor
    // it inherits (RunChild's `keep_fd`).
    char target[sizeof path] = {};
};

// Fills `n` bytes at `out` with letters and digits from a source that never
// blocks; `salt` tells retries apart when the kernel's generator refuses.
void RandomLetters(char *out, std::size_t n, unsigned salt) noexcept;

// A new file in /tmp, created with `mode` under the umask, never through a
// link or an existing file; a named one is named as by NameTemp.  kOk, or kFailed with errno set.
Result CreateTemp(TempFile &temp, mode_t mode) noexcept;

// Gives a nameless file a name beside the cache (an exclusive link), so
// that it can be renamed into place: one of a few names of this user's, of
// which a refresh that was killed holding one leaves the file to the next
// refresh that tries that name, or, when another user holds them all, a
// fresh one.  The file is locked while it has the name.  kOk, or kFailed
// with errno set.
Result NameTemp(TempFile &temp) noexcept;

// Removes the name, if any; the descriptor stays open.
void UnnameTemp(TempFile &temp) noexcept;

}  // namespace velk::conf

#endif
