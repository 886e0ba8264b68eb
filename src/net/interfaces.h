// Interface enumeration internals, reached by the unit tests.
#ifndef VELKPROXY_NET_INTERFACES_H
#define VELKPROXY_NET_INTERFACES_H

#include "net/kernel.h"
#include "velkproxy.h"

namespace velk::net {

// One call handles at most this many names of the device list.
inline constexpr int kMaxNames = 32;
// A name of at most 15 characters and its NUL.
inline constexpr int kNameSize = 16;
using NameTable = char[kMaxNames][kNameSize];

// 1 when "/sys/module/<name>" is a directory, 0 when it does not exist, -1
// for a null or empty name, an entry of another kind or any other error.
int IsModuleLoaded(Kernel &kernel, const char *name) noexcept;

// Removes, for each of the `names` in turn, the first of the *count records
// with that name (the last record moves into its place) and lowers *count.
// -1, removing nothing, for a null count or more names than records; else 0.
int InterfaceInfoRemove(InterfaceInfo *list, int *count, const char (*names)[kNameSize],
                        int nameCount) noexcept;

// qsort-style comparator: the szName texts, byte by byte.
int InterfaceInfoCompare(const void *a, const void *b) noexcept;

// GetInterfaceInfo against `kernel`.
int EnumerateInterfaces(Kernel &kernel, InterfaceInfo *list, int max, int mode) noexcept;

}  // namespace velk::net

#endif
