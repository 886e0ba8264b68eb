// SPDX-License-Identifier: MIT
// Who may read a copy of the configuration: its access list and its
// security label, beyond the mode bits.
#ifndef VELKPROXY_CONF_PROTECTION_H
#define VELKPROXY_CONF_PROTECTION_H

#include "base/result.h"

namespace velk::conf {

enum class ListCopy {
    kExact,     // the file that replaces the configuration
    kReadOnly,  // the cache: nobody but its owner may write it
};

// Gives `to` the access list of the file at `from`, if it has one.  kOk when
// there is none (or the file system has none) or it was copied, else
// kFailed.  With
// kReadOnly every entry but the owner's loses write access, and when `to`
// could not get the group of `from` (`same_group` false), the owning
// group's entry loses all access.
Result CopyAccessList(const char *from, int to, ListCopy how, bool same_group) noexcept;

// Gives `to` the security label of the file at `from` where the system has
// labels.  kOk when there is none or `to` has it now, else kFailed.
Result CopySecurityLabel(const char *from, int to) noexcept;

}  // namespace velk::conf

#endif
