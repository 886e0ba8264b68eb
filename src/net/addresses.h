// Every IPv4 address of this network namespace with its netmask, learned in
// a few calls rather than two requests per interface.
#ifndef VELKPROXY_NET_ADDRESSES_H
#define VELKPROXY_NET_ADDRESSES_H

#include <linux/netlink.h>
#include <netinet/in.h>

#include "base/result.h"
#include "net/interfaces.h"
#include "net/kernel.h"

namespace velk::net {

// One address.  `label` is the name that the kernel's interface requests
// match it by: a device's own name, or a name with a colon (an alias).
struct AddressEntry {
    char label[kNameSize];
    in_addr addr;
    in_addr mask;
    // The netmask came from a request on this label and address, and no
    // other address has this label: it is what the listing's address and
    // netmask requests give for a device of that name.
    bool sole;
};

class AddressTable {
public:
    // More addresses than this send the decision the slow way.
    static constexpr int kCapacity = 128;
    // Up to this many, netmask requests after SIOCGIFCONF; more, one
    // RTM_GETADDR dump.
    static constexpr int kRequestsAtMost = 16;

    // Learns every address whose label can name a device, on the
    // AF_INET datagram socket `sock`.  kFailed when they cannot all be
    // learned; the table then means nothing.
    Result Learn(Kernel &kernel, int sock) noexcept;

    int Count() const noexcept { return count_; }
    const AddressEntry &At(int i) const noexcept { return entries_[i]; }

private:
    Result FromRequests(Kernel &kernel, int sock, const ifreq *reqs, int n) noexcept;
    Result FromDump(Kernel &kernel) noexcept;
    // One RTM_NEWADDR message of the dump.
    Result TakeAddress(const nlmsghdr &h) noexcept;
    Result Add(const char *label, std::size_t labelSize, in_addr addr, in_addr mask) noexcept;

    // Filled from the first entry on; the rest is never read.
    AddressEntry entries_[kCapacity];
    int count_ = 0;
};

}  // namespace velk::net

#endif
