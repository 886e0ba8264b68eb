// SPDX-License-Identifier: MIT
// The bypass decision's walk over the interfaces: the part of a listing in
// IFLIST_NO_SLAVE mode that can change its answer.
#ifndef VELKPROXY_RESOLVE_INTERFACE_WALK_H
#define VELKPROXY_RESOLVE_INTERFACE_WALK_H

#include <netinet/in.h>

#include "base/result.h"
#include "net/address_table.h"
#include "net/interfaces.h"

namespace velk::resolve {

// Tells whether an address that the bypass decision tests lies on the
// subnet of an interface's address and netmask.
using net::SubnetTest;

// What the bypass decision asks of the enumeration in IFLIST_NO_SLAVE mode
// into 32 records: does it list an interface that is up and running and on
// whose subnet `test` finds an address?  kOk with the answer in *found, or
// kFailed when the listing fails.  `scan` has probed in that mode and made
// its socket; its device list may still be open, unread.
//
// Every IPv4 address of a listed interface counts, secondary ones and
// aliases too, not only the one in its record; when the kernel gives no
// list of them (neither SIOCGIFCONF nor a route socket's dump), only that
// one does.
//
// Asks only what can change the answer: every IPv4 address with its
// netmask first, in a few calls, however many there are; when none holds a
// tested address, no listed record can, and the device list is never
// read.  Otherwise the list is read, and only the devices that have such
// an address are asked the listing's questions, unless a VLAN's real
// device may leave the listing.  No hardware address.
Result AnyRunningOnSubnet(net::InterfaceScan &scan, const SubnetTest &test, bool *found) noexcept;

}  // namespace velk::resolve

#endif
