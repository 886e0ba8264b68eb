// SPDX-License-Identifier: MIT
// The IPv4 addresses of this network namespace whose subnet holds an
// address under test, learned in a few calls rather than two requests per
// interface, and without a limit on how many addresses there are.
#ifndef VELKPROXY_NET_ADDRESS_TABLE_H
#define VELKPROXY_NET_ADDRESS_TABLE_H

#include <linux/netlink.h>
#include <netinet/in.h>

#include "base/result.h"
#include "net/interfaces.h"
#include "net/kernel.h"

namespace velk::net {

// Tells whether an address under test lies on the subnet of an interface
// address and netmask.
class SubnetTest {
public:
    virtual bool OnSubnet(const in_addr &addr, const in_addr &mask) const noexcept = 0;

protected:
    ~SubnetTest() = default;
};

// Sees every IPv4 address that a learning looks at, tested or not, with the
// device that its label names; Restart when the learning starts over.
class AddressObserver {
public:
    virtual void Restart() noexcept = 0;
    virtual void Saw(const char *device, const in_addr &addr, const in_addr &mask) noexcept = 0;

protected:
    ~AddressObserver() = default;
};

// One device with an address on a tested subnet.  `label` is the device's
// name: an address's label up to its colon (an alias's "eth0:1" is eth0's),
// the name that the kernel's interface requests match it by.
struct AddressEntry {
    char label[kNameSize];
    in_addr addr;  // its first such address
    in_addr mask;
};

// The devices with an address on a tested subnet, one entry per device:
// every IPv4 address of a device counts, secondary ones and aliases too.
// Every other address is looked at once, as it comes, and kept nowhere: a
// namespace may hold any number of them.
class AddressTable {
public:
    // Labels with an address on a tested subnet kept at most; past them the
    // table is `Crowded` and tells only that some address is on one.
    static constexpr int kCapacity = 32;
    // Up to this many, netmask requests after SIOCGIFCONF; more, one
    // RTM_GETADDR dump.
    static constexpr int kRequestsAtMost = 16;

    // Learns, of every address whose label names a device, those on a
    // subnet where `test` finds an address, on the AF_INET datagram socket
    // `sock`; with `only`, of the devices that its names hold alone.
    // kFailed when they cannot all be looked at; the table then means
    // nothing.
    Result Learn(Kernel &kernel, int sock, const SubnetTest &test,
                 const InterfaceScan *only = nullptr, AddressObserver *observer = nullptr) noexcept;

    // Whether any address is on a tested subnet.
    bool Any() const noexcept { return count_ > 0 || crowded_; }
    // More labels than kCapacity were on a tested subnet: the entries are
    // only some of them.
    bool Crowded() const noexcept { return crowded_; }
    int Count() const noexcept { return count_; }
    const AddressEntry &At(int i) const noexcept { return entries_[i]; }

private:
    Result FromRequests(Kernel &kernel, int sock, const ifreq *reqs, int n,
                        const SubnetTest &test) noexcept;
    Result FromDump(Kernel &kernel, const SubnetTest &test) noexcept;
    // One RTM_NEWADDR message of the dump.
    Result TakeAddress(const nlmsghdr &h, const SubnetTest &test) noexcept;
    void Add(const char *label, std::size_t labelSize, in_addr addr, in_addr mask) noexcept;
    // The observer's look at an address, then the test's.
    void Look(const char *label, std::size_t labelSize, in_addr addr, in_addr mask,
              const SubnetTest &test) noexcept;

    // Filled from the first entry on; the rest is never read.
    AddressEntry entries_[kCapacity];
    int count_ = 0;
    bool crowded_ = false;
    const InterfaceScan *only_ = nullptr;
    AddressObserver *observer_ = nullptr;
};

}  // namespace velk::net

#endif
