// SPDX-License-Identifier: MIT
// Interface enumeration internals, reached by the unit tests.
#ifndef VELKPROXY_NET_INTERFACES_H
#define VELKPROXY_NET_INTERFACES_H

#include <net/if.h>
#include <netinet/in.h>

#include <cstddef>

#include "base/result.h"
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
// kFailed, removing nothing, for a null count or more names than records;
// else kOk.
Result InterfaceInfoRemove(InterfaceInfo *list, int *count, const char (*names)[kNameSize],
                           int nameCount) noexcept;

// qsort-style comparator: the szName texts, byte by byte.
int InterfaceInfoCompare(const void *a, const void *b) noexcept;

// GetInterfaceInfo against `kernel`.
int EnumerateInterfaces(Kernel &kernel, InterfaceInfo *list, int max, int mode) noexcept;

// The real devices of the VLAN interfaces met, in IFLIST_NO_SLAVE mode.
struct RealDevices {
    NameTable names;
    int count = 0;
};

// Holds a device-list line and, later, a bridge-port path.
inline constexpr std::size_t kLineSize = 512;

// One enumeration's kernel state and steps, shared by the full listing and
// the bypass decision's partial one (resolve/interface_walk.cc).
class InterfaceScan {
public:
    explicit InterfaceScan(Kernel &kernel) noexcept
        : kernel_(kernel), list_(kernel, -1), sock_(kernel, -1) {}

    // The steps that can fail the enumeration, in its order: the VLAN module
    // probe, the mode's mask, the device list, the socket.  kFailed: it fails.
    Result Open(int mode) noexcept;

    // The same steps one by one.  Probe: the VLAN module and the mode's
    // mask.  ReadList takes the names out of the opened list and closes it;
    // CloseList closes it unread.
    Result Probe(int mode) noexcept;
    Result OpenList() noexcept;
    Result ReadList() noexcept;
    void CloseList() noexcept;
    bool ListOpen() const noexcept { return static_cast<bool>(list_); }
    Result OpenSocket() noexcept;
    void CloseSocket() noexcept { sock_.Reset(-1); }
    int Socket() const noexcept { return sock_.Get(); }

    int NameCount() const noexcept { return nameCount_; }
    const char *Name(int i) const noexcept { return names_[i]; }
    bool VlanModule() const noexcept { return vlanModule_ == 1; }

    // The flags request of name `i`, the VLAN request when the module is
    // loaded (noting a VLAN's real device in `real` in IFLIST_NO_SLAVE mode)
    // and the tests of the flag word.  True when the interface passed them;
    // `ifr` then holds its name and flags.
    bool PassesFlags(int i, ifreq &ifr, RealDevices &real) noexcept;
    // The bridge-port test of name `i`.
    bool IsBridgePort(int i) noexcept;

    // The address and netmask requests of name `i`; false unless both
    // answer.
    bool Subnet(int i, in_addr &addr, in_addr &mask) noexcept;

    // Parts of a record.  `ifr` holds the name; State needs the flags from
    // PassesFlags.  Fill adds the hardware address, the address and the
    // netmask, each only when its request answers.
    static void State(const ifreq &ifr, InterfaceInfo &rec) noexcept;
    void Fill(ifreq &ifr, InterfaceInfo &rec) noexcept;

    // Whether name `i` is `name`.
    bool IsName(int i, const char *name) const noexcept;

    Kernel &kernel() const noexcept { return kernel_; }

private:
    // `ifr` zeroed with name `i` in it.
    void Prepare(int i, ifreq &ifr) const noexcept;
    // The flag word, sign-extended, against IFF_UP and the mode's mask.
    bool FlagsPass(int flags) const noexcept;
    // SIOCGIFADDR or SIOCGIFNETMASK into `out`.
    bool Request(unsigned long request, ifreq &ifr, in_addr &out) noexcept;

    Kernel &kernel_;
    int vlanModule_ = 0;
    int mode_ = 0;
    int mask_ = 0;
    char line_[kLineSize];
    NameTable names_;
    int nameCount_ = 0;
    KernelFd list_;
    KernelFd sock_;
};

}  // namespace velk::net

#endif
