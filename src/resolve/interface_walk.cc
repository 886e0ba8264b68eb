// The bypass decision's walk over the interfaces.
#include "resolve/interface_walk.h"

#include <net/if.h>
#include <netinet/in.h>

#include "net/interfaces.h"
#include "velkproxy.h"

namespace velk::resolve {

using net::InterfaceInfoRemove;
using net::InterfaceScan;
using net::kMaxNames;
using net::RealDevices;

namespace {

// The bypass decision's test of a listed record, before its subnet's.
bool UpAndRunning(const InterfaceInfo &rec) noexcept {
    return (rec.ifFlags & IFF_UP) != 0 && rec.linkStatus != 0;
}

// With as many records as there can be names, the listing never stops for
// want of records: every name is looked at.
constexpr int kBypassRecords = 32;
static_assert(kMaxNames <= kBypassRecords);

}  // namespace

bool AnyRunningOnSubnet(InterfaceScan &scan, const SubnetTest &test) noexcept {
    const int names = scan.NameCount();
    // Subnets first: an interface without an address or netmask, or off
    // every tested subnet, bypasses nothing whatever its flags say.
    bool onSubnet[kMaxNames] = {};
    bool any = false;
    for (int i = 0; i < names; ++i) {
        // The loopback interface, on every host, is left out by its flags:
        // one request settles it rather than two.
        if (scan.IsLoopbackName(i) && !scan.MayPass(i)) continue;
        in_addr addr, mask;
        onSubnet[i] = scan.Subnet(i, addr, mask) && test.OnSubnet(addr, mask);
        any = any || onSubnet[i];
    }
    if (!any) return false;

    // The flags of the interfaces on a tested subnet; with the VLAN module
    // loaded those of every name, since a VLAN anywhere in the list may
    // remove its real device from the listing.
    InterfaceInfo records[kMaxNames] = {};
    RealDevices real;
    bool passed[kMaxNames] = {};
    for (int i = 0; i < names; ++i) {
        if (!onSubnet[i] && !scan.VlanModule()) continue;
        ifreq ifr;
        passed[i] = scan.PassesFlags(i, ifr, real);
        if (passed[i]) InterfaceScan::State(ifr, records[i]);
    }
    if (real.count == 0) {
        // Nothing leaves the listing: an accepted interface on a tested
        // subnet decides when it runs.
        for (int i = 0; i < names; ++i)
            if (onSubnet[i] && passed[i] && UpAndRunning(records[i]) && !scan.IsBridgePort(i))
                return true;
        return false;
    }
    // Whether the real devices leave depends on how many interfaces are
    // accepted: the whole listing, gathered in place in its order, then the
    // walk over what the removal keeps.  Names in one listing are unique, so
    // a kept record's name finds its own subnet's verdict.
    int count = 0;
    for (int i = 0; i < names; ++i) {
        if (!passed[i] || scan.IsBridgePort(i)) continue;
        if (count != i) records[count] = records[i];
        ++count;
    }
    InterfaceInfoRemove(records, &count, real.names, real.count);
    for (int r = 0; r < count; ++r) {
        if (!UpAndRunning(records[r])) continue;
        for (int i = 0; i < names; ++i)
            if (passed[i] && scan.IsName(i, records[r].szName)) {
                if (onSubnet[i]) return true;
                break;
            }
    }
    return false;
}

}  // namespace velk::resolve
