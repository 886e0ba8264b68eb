// The bypass decision's walk over the interfaces: the part of a listing in
// IFLIST_NO_SLAVE mode that can change its answer.
#ifndef VELKPROXY_RESOLVE_INTERFACE_WALK_H
#define VELKPROXY_RESOLVE_INTERFACE_WALK_H

#include <netinet/in.h>

#include "net/interfaces.h"

namespace velk::resolve {

// Tells whether an address that the bypass decision tests lies on the
// subnet of an interface's address and netmask.
class SubnetTest {
public:
    virtual bool OnSubnet(const in_addr &addr, const in_addr &mask) const noexcept = 0;

protected:
    ~SubnetTest() = default;
};

// What the bypass decision asks of the enumeration in IFLIST_NO_SLAVE mode
// into 32 records: does it list an interface that is up and running and on
// whose subnet `test` finds an address?  `scan` must be open in that mode.
// Asks only what can change the answer: the subnets first, and the flags
// and the bridge-port test only of interfaces on a tested subnet, unless a
// VLAN's real device may have to leave the listing.  No hardware address.
bool AnyRunningOnSubnet(net::InterfaceScan &scan, const SubnetTest &test) noexcept;

}  // namespace velk::resolve

#endif
