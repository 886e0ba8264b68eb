// SPDX-License-Identifier: MIT
// The bypass decision's walk over the interfaces.
#include "resolve/interface_walk.h"

#include <net/if.h>

#include <cstring>

#include "net/address_table.h"
#include "net/bypass_rules.h"
#include "velkproxy.h"

namespace velk::resolve {
namespace {

using net::AddressTable;
using net::InterfaceScan;
using net::kMaxNames;

// The bypass decision's test of a listed record, before its subnet's.
bool UpAndRunning(const InterfaceInfo &rec) noexcept {
    return velk_interface_running(&rec) != 0;
}

// With as many records as there can be names, the listing never stops for
// want of records: every name is looked at.
constexpr int kBypassRecords = 32;
static_assert(kMaxNames <= kBypassRecords);

// Whether the device of name `i` has an IPv4 address whose subnet `test`
// finds an address on: any of its addresses, as `table` holds them when it
// was learned.  Without it, only the one that the listing's address and
// netmask requests give, the first labelled with the device's name.
bool RecordOnSubnet(InterfaceScan &scan, int i, const AddressTable *table,
                    const SubnetTest &test) noexcept {
    if (table != nullptr) {
        for (int e = 0; e < table->Count(); ++e)
            if (scan.IsName(i, table->At(e).label)) return true;
        return false;
    }
    in_addr addr, mask;
    return scan.Subnet(i, addr, mask) && test.OnSubnet(addr, mask);
}

// The listing's verdict once the names are read: is a record on a tested
// subnet listed, up and running?
bool ListedOnSubnet(InterfaceScan &scan, const bool (&onSubnet)[kMaxNames]) noexcept {
    const int names = scan.NameCount();
    // The flags of the interfaces on a tested subnet; with the VLAN module
    // loaded those of every name, since a VLAN anywhere in the list may
    // remove its real device from the listing.
    InterfaceInfo records[kMaxNames] = {};
    net::RealDevices real;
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
    net::InterfaceInfoRemove(records, &count, real.names, real.count);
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

}  // namespace

Result AnyRunningOnSubnet(InterfaceScan &scan, const SubnetTest &test, bool *found) noexcept {
    *found = false;
    AddressTable table;
    const bool learned = table.Learn(scan.kernel(), scan.Socket(), test) == Result::kOk;
    // Every record's address and netmask is one of those looked at.
    if (learned && !table.Any()) return Result::kOk;

    // The names, from the list opened before the socket; or, when the
    // socket could only be made with the list closed, in the listing's own
    // order of steps.
    if (scan.ListOpen()) {
        if (scan.ReadList() != Result::kOk) return Result::kFailed;
    } else {
        scan.CloseSocket();
        if (scan.OpenList() != Result::kOk || scan.ReadList() != Result::kOk ||
            scan.OpenSocket() != Result::kOk)
            return Result::kFailed;
    }
    // More devices on a tested subnet than the table holds: learned again,
    // for the listing's names alone, which it always holds.
    bool known = learned;
    if (learned && table.Crowded())
        known = table.Learn(scan.kernel(), scan.Socket(), test, &scan) == Result::kOk;
    bool onSubnet[kMaxNames] = {};
    bool any = false;
    for (int i = 0; i < scan.NameCount(); ++i) {
        onSubnet[i] = RecordOnSubnet(scan, i, known ? &table : nullptr, test);
        any = any || onSubnet[i];
    }
    *found = any && ListedOnSubnet(scan, onSubnet);
    return Result::kOk;
}

}  // namespace velk::resolve
