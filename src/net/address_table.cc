// SPDX-License-Identifier: MIT
// The IPv4 addresses of this network namespace with their netmasks.
#include "net/address_table.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace velk::net {
namespace {

// The length of the device's name in an address's label, NUL-terminated
// within `size` bytes: up to an alias's colon (device names hold none).  0
// for a label that names no device.
std::size_t DeviceName(const char *label, std::size_t size) noexcept {
    std::size_t len = ::strnlen(label, size);
    if (len == size) return 0;
    const void *colon = std::memchr(label, ':', len);
    return colon == nullptr ? len
                            : static_cast<std::size_t>(static_cast<const char *>(colon) - label);
}

in_addr MaskOfLength(unsigned length) noexcept {
    in_addr mask;
    mask.s_addr = length == 0 ? 0 : htonl(0xffffffffu << (32 - length));
    return mask;
}

// SIOCGIFCONF entries at most; beyond them the dump, which has no limit.
constexpr int kListEntries = 64;
// Datagrams of a dump at most, against a kernel that never ends one: some
// hundred addresses each, far more than a namespace holds.
constexpr int kMaxDatagrams = 1 << 16;

}  // namespace

void AddressTable::Add(const char *label, std::size_t labelSize, in_addr addr,
                       in_addr mask) noexcept {
    const std::size_t len = DeviceName(label, labelSize);
    if (len == 0) return;
    char name[kNameSize] = {};
    std::memcpy(name, label, len < sizeof name ? len : sizeof name - 1);
    if (only_ != nullptr) {
        bool listed = false;
        for (int i = 0; i < only_->NameCount() && !listed; ++i) listed = only_->IsName(i, name);
        if (!listed) return;
    }
    // A device's first tested address tells what a second one would: that
    // it has one.
    for (int i = 0; i < count_; ++i)
        if (std::strcmp(entries_[i].label, name) == 0) return;
    if (count_ == kCapacity) {
        crowded_ = true;
        return;
    }
    AddressEntry &e = entries_[count_++];
    std::memcpy(e.label, name, sizeof e.label);
    e.addr = addr;
    e.mask = mask;
}

void AddressTable::Look(const char *label, std::size_t labelSize, in_addr addr, in_addr mask,
                        const SubnetTest &test) noexcept {
    if (observer_ != nullptr) {
        const std::size_t len = DeviceName(label, labelSize);
        char device[kNameSize] = {};
        if (len > 0 && len < sizeof device) {
            std::memcpy(device, label, len);
            observer_->Saw(device, addr, mask);
        }
    }
    if (test.OnSubnet(addr, mask)) Add(label, labelSize, addr, mask);
}

Result AddressTable::Learn(Kernel &kernel, int sock, const SubnetTest &test,
                           const InterfaceScan *only, AddressObserver *observer) noexcept {
    count_ = 0;
    crowded_ = false;
    only_ = only;
    observer_ = observer;
    if (observer_ != nullptr) observer_->Restart();
    {
        ifreq reqs[kListEntries];
        ifconf ifc;
        std::memset(&ifc, 0, sizeof ifc);
        ifc.ifc_len = sizeof reqs;
        ifc.ifc_req = reqs;
        // A list that fills the buffer may have been cut.
        if (kernel.AddressList(sock, &ifc) == 0 && ifc.ifc_len >= 0 &&
            static_cast<std::size_t>(ifc.ifc_len) <= sizeof reqs - sizeof reqs[0]) {
            int n = ifc.ifc_len / static_cast<int>(sizeof reqs[0]);
            int named = 0;
            for (int i = 0; i < n; ++i)
                named += DeviceName(reqs[i].ifr_name, sizeof reqs[i].ifr_name) > 0 ? 1 : 0;
            if (named <= kRequestsAtMost &&
                FromRequests(kernel, sock, reqs, n, test) == Result::kOk)
                return Result::kOk;
            count_ = 0;
            crowded_ = false;
            if (observer_ != nullptr) observer_->Restart();
        }
    }
    return FromDump(kernel, test);
}

Result AddressTable::FromRequests(Kernel &kernel, int sock, const ifreq *reqs, int n,
                                  const SubnetTest &test) noexcept {
    auto address = [](const sockaddr &sa) {
        in_addr a;
        std::memcpy(&a, reinterpret_cast<const char *>(&sa) + offsetof(sockaddr_in, sin_addr),
                    sizeof a);
        return a;
    };
    for (int i = 0; i < n; ++i) {
        const ifreq &req = reqs[i];
        if (DeviceName(req.ifr_name, sizeof req.ifr_name) == 0) continue;
        const in_addr addr = address(req.ifr_addr);
        // The kernel answers for the address of that label on the device
        // that the label names, and otherwise for another address of the
        // label: an address under two netmasks, or labelled with another
        // device's name, has its netmask from the dump alone.
        for (int j = 0; j < i; ++j)
            if (std::strncmp(reqs[j].ifr_name, req.ifr_name, sizeof req.ifr_name) == 0 &&
                address(reqs[j].ifr_addr).s_addr == addr.s_addr)
                return Result::kFailed;
        ifreq own = req;
        if (kernel.InterfaceRequest(sock, SIOCGIFADDR, &own) != 0 ||
            address(own.ifr_addr).s_addr != addr.s_addr)
            return Result::kFailed;
        ifreq ifr = req;
        if (kernel.InterfaceRequest(sock, SIOCGIFNETMASK, &ifr) != 0) continue;
        const in_addr mask = address(ifr.ifr_netmask);
        Look(req.ifr_name, sizeof req.ifr_name, addr, mask, test);
    }
    return Result::kOk;
}

Result AddressTable::TakeAddress(const nlmsghdr &h, const SubnetTest &test) noexcept {
    if (h.nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg))) return Result::kFailed;
    const auto *ifa = static_cast<const ifaddrmsg *>(NLMSG_DATA(&h));
    if (ifa->ifa_family != AF_INET) return Result::kOk;
    if (ifa->ifa_prefixlen > 32) return Result::kFailed;
    // Without IFA_LOCAL the address is 0.0.0.0; without IFA_LABEL no
    // request can name it.
    in_addr local{};
    char label[kNameSize] = {};
    bool labelled = false;
    const char *at = reinterpret_cast<const char *>(ifa) + NLMSG_ALIGN(sizeof *ifa);
    std::size_t left = h.nlmsg_len - NLMSG_LENGTH(sizeof *ifa);
    while (left >= sizeof(rtattr)) {
        const auto *a = reinterpret_cast<const rtattr *>(at);
        if (a->rta_len < sizeof(rtattr) || a->rta_len > left) return Result::kFailed;
        const std::size_t payload = a->rta_len - RTA_LENGTH(0);
        const char *data = at + RTA_LENGTH(0);
        if (a->rta_type == IFA_LOCAL && payload >= sizeof local) {
            std::memcpy(&local, data, sizeof local);
        } else if (a->rta_type == IFA_LABEL && payload > 0 && payload <= sizeof label) {
            std::memcpy(label, data, payload);
            labelled = label[payload - 1] == '\0';
        }
        const std::size_t step = RTA_ALIGN(a->rta_len);
        if (step >= left) break;
        at += step;
        left -= step;
    }
    if (!labelled) return Result::kOk;
    const in_addr mask = MaskOfLength(ifa->ifa_prefixlen);
    Look(label, sizeof label, local, mask, test);
    return Result::kOk;
}

Result AddressTable::FromDump(Kernel &kernel, const SubnetTest &test) noexcept {
    KernelFd fd(kernel, kernel.OpenRouteSocket());
    if (!fd) return Result::kFailed;
    struct {
        nlmsghdr header;
        ifaddrmsg body;
    } request;
    std::memset(&request, 0, sizeof request);
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = RTM_GETADDR;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.body.ifa_family = AF_INET;
    if (kernel.RouteSend(fd.Get(), &request, sizeof request) !=
        static_cast<ssize_t>(sizeof request))
        return Result::kFailed;

    alignas(nlmsghdr) char buf[8192];
    for (int datagrams = 0; datagrams < kMaxDatagrams; ++datagrams) {
        ssize_t got = kernel.RouteReceive(fd.Get(), buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        // Nothing, or a datagram cut to the buffer: not the whole dump.
        if (got <= 0 || static_cast<std::size_t>(got) > sizeof buf) return Result::kFailed;
        const std::size_t size = static_cast<std::size_t>(got);
        for (std::size_t at = 0; at + sizeof(nlmsghdr) <= size;) {
            const auto *h = reinterpret_cast<const nlmsghdr *>(buf + at);
            if (h->nlmsg_len < sizeof(nlmsghdr) || h->nlmsg_len > size - at) return Result::kFailed;
            at += NLMSG_ALIGN(h->nlmsg_len);
            if (h->nlmsg_seq != request.header.nlmsg_seq) continue;
            // Changed while it was dumped: no single state of the kernel.
            if ((h->nlmsg_flags & NLM_F_DUMP_INTR) != 0) return Result::kFailed;
            if (h->nlmsg_type == NLMSG_DONE) {
                int status = 0;
                if (h->nlmsg_len >= NLMSG_LENGTH(sizeof status))
                    std::memcpy(&status, NLMSG_DATA(h), sizeof status);
                return status >= 0 ? Result::kOk : Result::kFailed;
            }
            if (h->nlmsg_type == NLMSG_ERROR) return Result::kFailed;
            if (h->nlmsg_type == RTM_NEWADDR && TakeAddress(*h, test) != Result::kOk)
                return Result::kFailed;
        }
    }
    return Result::kFailed;
}

}  // namespace velk::net
