// SPDX-License-Identifier: MIT
// A simulated kernel for the interface enumeration: a device list text,
// interfaces with their flags, VLAN real devices, bridge ports and
// addresses, and a record of what the algorithm asked and opened.
#ifndef VELKPROXY_TESTS_NET_FAKE_KERNEL_H
#define VELKPROXY_TESTS_NET_FAKE_KERNEL_H

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "net/kernel.h"

namespace fake {

inline constexpr short kUp = IFF_UP | IFF_BROADCAST | IFF_RUNNING | IFF_MULTICAST;
inline constexpr short kDown = IFF_BROADCAST | IFF_MULTICAST;

// One IPv4 address of a device, as the kernel keeps it.
struct Address {
    std::string label;  // the name that requests match it by
    std::string addr;
    std::string netmask;  // a run of leading ones, as the kernel keeps them
};

struct Device {
    short flags = kUp;
    std::string vlanRealDevice;  // empty: not a VLAN interface
    bool bridgePort = false;
    bool flagsFail = false;  // the flags request fails, the others answer
    std::optional<std::array<unsigned char, 6>> hw;
    // The first address, labelled with the device's name; empty: none.  An
    // empty netmask makes the netmask request fail.
    std::string addr;
    std::string netmask;
    // Further addresses in the kernel's order: secondary ones, aliases.
    std::vector<Address> more;
};

// A VLAN interface on `real`.
inline Device Vlan(const std::string &real, short flags = kUp) {
    Device d;
    d.flags = flags;
    d.vlanRealDevice = real;
    return d;
}

// "/proc/net/dev" as the kernel writes it, for these names in this order.
inline std::string DeviceList(const std::vector<std::string> &names) {
    std::string text =
        "Inter-|   Receive                                                |  Transmit\n"
        " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets "
        "errs drop fifo colls carrier compressed\n";
    for (const auto &name : names) {
        std::string padded = name.size() < 6 ? std::string(6 - name.size(), ' ') + name : name;
        text += padded +
                ":       0       0    0    0    0     0          0         0        0"
                "       0    0    0    0     0       0          0\n";
    }
    return text;
}

class Kernel final : public velk::net::Kernel {
public:
    static constexpr int kListFd = 100;
    static constexpr int kSocketFd = 200;

    // What the kernel holds.
    std::string deviceList = DeviceList({});
    std::map<std::string, Device> devices;
    int moduleError = 0;          // errno of the module entry's stat, 0: it exists
    mode_t moduleMode = S_IFDIR;  // its type when it exists
    bool listOpenFails = false;
    bool socketFails = false;
    // Only one descriptor may be open at a time: a second fails (EMFILE).
    bool oneDescriptor = false;
    bool addressListFails = false;  // SIOCGIFCONF
    bool routeSocketFails = false;
    std::size_t dumpChunk = 4000;  // bytes of messages per datagram of a dump
    bool dumpError = false;        // the dump ends in an error message
    bool dumpInterrupted = false;  // the kernel changed during the dump
    std::size_t readChunk = 4096;  // bytes that one read hands out at most
    long readErrorAt = -1;         // offset at which a read fails with EIO
    bool interruptFirstRead = false;
    // The change watch: each entry one receive, 0 for a message, else the
    // errno of a failing one; an empty queue is EAGAIN.
    std::vector<int> announcements;
    bool watchFails = false;
    unsigned watchGroups = 0;
    int watchOpens = 0;
    bool watchOpen = false;
    // Called on each flags request, with the name.
    std::function<void(const std::string &)> onFlags;

    // What was asked and opened.
    std::vector<std::string> statPaths, accessPaths, flagQueries, vlanQueries;
    std::vector<unsigned long> requests;  // every interface request, in order
    int listOpens = 0, socketOpens = 0, listReads = 0, dumps = 0;
    bool listOpen = false, socketOpen = false, routeOpen = false, bothOpenSeen = false,
         badClose = false;

    void Add(const std::string &name, Device device = {}) { devices[name] = device; }
    void List(const std::vector<std::string> &names) { deviceList = DeviceList(names); }
    // Adds the devices and lists them in this order.
    void AddAll(const std::vector<std::pair<std::string, Device>> &all) {
        std::vector<std::string> names;
        for (const auto &[name, device] : all) {
            Add(name, device);
            names.push_back(name);
        }
        List(names);
    }

    // The addresses of a device in the kernel's order.
    static std::vector<Address> Addresses(const std::string &name, const Device &d) {
        std::vector<Address> all;
        if (!d.addr.empty()) all.push_back({name, d.addr, d.netmask});
        all.insert(all.end(), d.more.begin(), d.more.end());
        return all;
    }

    int OpenDeviceList() noexcept override {
        if (listOpenFails || Crowded()) return errno = EMFILE, -1;
        bothOpenSeen |= socketOpen;
        ++listOpens;
        listOpen = true;
        offset_ = 0;
        interrupted_ = false;
        return kListFd;
    }
    ssize_t Read(int fd, void *buf, std::size_t size) noexcept override {
        if (fd != kListFd || !listOpen) return errno = EBADF, -1;
        ++listReads;
        if (interruptFirstRead && !interrupted_) {
            interrupted_ = true;
            return errno = EINTR, -1;
        }
        std::size_t end = std::min({deviceList.size(), offset_ + size, offset_ + readChunk});
        if (readErrorAt >= 0) {
            auto at = static_cast<std::size_t>(readErrorAt);
            if (offset_ >= at) return errno = EIO, -1;
            end = std::min(end, at);
        }
        std::memcpy(buf, deviceList.data() + offset_, end - offset_);
        ssize_t n = static_cast<ssize_t>(end - offset_);
        offset_ = end;
        return n;
    }
    int Stat(const char *path, struct stat *st) noexcept override {
        statPaths.push_back(path);
        if (moduleError != 0) return moduleError;
        std::memset(st, 0, sizeof *st);
        st->st_mode = moduleMode | 0755;
        return 0;
    }
    int Access(const char *path, int mode) noexcept override {
        accessPaths.push_back(path);
        for (const auto &[name, device] : devices)
            if (device.bridgePort && path == "/sys/class/net/" + name + "/brport")
                return mode == R_OK ? 0 : -1;
        return errno = ENOENT, -1;
    }
    int OpenSocket() noexcept override {
        if (socketFails || Crowded()) return errno = EMFILE, -1;
        bothOpenSeen |= listOpen;
        ++socketOpens;
        socketOpen = true;
        return kSocketFd;
    }
    int InterfaceRequest(int sock, unsigned long request, ifreq *ifr) noexcept override {
        if (sock != kSocketFd || !socketOpen) return errno = EBADF, -1;
        std::string name(ifr->ifr_name, ::strnlen(ifr->ifr_name, IFNAMSIZ));
        requests.push_back(request);
        if (request == SIOCGIFFLAGS) {
            flagQueries.push_back(name);
            if (onFlags) onFlags(name);
        }
        // Requests name the device by what stands before a colon.
        auto it = devices.find(name.substr(0, name.find(':')));
        if (it == devices.end()) return errno = ENODEV, -1;
        const Device &d = it->second;
        switch (request) {
            case SIOCGIFFLAGS:
                if (d.flagsFail) return errno = EIO, -1;
                ifr->ifr_flags = d.flags;
                return 0;
            case SIOCGIFHWADDR:
                if (!d.hw) return errno = EINVAL, -1;
                ifr->ifr_hwaddr.sa_family = ARPHRD_ETHER;
                std::memcpy(ifr->ifr_hwaddr.sa_data, d.hw->data(), 6);
                return 0;
            case SIOCGIFADDR:
            case SIOCGIFNETMASK: {
                // The first address with this label and, when the request
                // holds an IPv4 address, that address; failing that the
                // first with this label.
                std::vector<Address> all = Addresses(it->first, d);
                const Address *found = nullptr;
                const auto *given = reinterpret_cast<const sockaddr_in *>(&ifr->ifr_addr);
                if (given->sin_family == AF_INET)
                    for (const Address &a : all)
                        if (a.label == name && Parse(a.addr).s_addr == given->sin_addr.s_addr) {
                            found = &a;
                            break;
                        }
                for (const Address &a : all)
                    if (found == nullptr && a.label == name) found = &a;
                if (found == nullptr) return errno = EADDRNOTAVAIL, -1;
                return request == SIOCGIFADDR ? PutAddress(found->addr, &ifr->ifr_addr)
                                              : PutAddress(found->netmask, &ifr->ifr_netmask);
            }
        }
        return errno = EINVAL, -1;
    }
    int AddressList(int sock, ifconf *ifc) noexcept override {
        if (sock != kSocketFd || !socketOpen) return errno = EBADF, -1;
        requests.push_back(SIOCGIFCONF);
        if (addressListFails) return errno = EINVAL, -1;
        int done = 0;
        for (const auto &[name, d] : devices)
            for (const Address &a : Addresses(name, d)) {
                if (ifc->ifc_len - done < static_cast<int>(sizeof(ifreq))) break;
                ifreq r{};
                std::memcpy(r.ifr_name, a.label.data(),
                            std::min(a.label.size(), sizeof r.ifr_name - 1));
                auto *sin = reinterpret_cast<sockaddr_in *>(&r.ifr_addr);
                sin->sin_family = AF_INET;
                sin->sin_addr = Parse(a.addr);
                std::memcpy(reinterpret_cast<char *>(ifc->ifc_req) + done, &r, sizeof r);
                done += static_cast<int>(sizeof r);
            }
        ifc->ifc_len = done;
        return 0;
    }
    int OpenRouteSocket() noexcept override {
        if (routeSocketFails || Crowded()) return errno = EMFILE, -1;
        routeOpen = true;
        datagrams_.clear();
        return kRouteFd;
    }
    ssize_t RouteSend(int fd, const void *buf, std::size_t size) noexcept override {
        if (fd != kRouteFd || !routeOpen) return errno = EBADF, -1;
        nlmsghdr req;
        if (size < sizeof req) return errno = EINVAL, -1;
        std::memcpy(&req, buf, sizeof req);
        if (req.nlmsg_type != RTM_GETADDR || (req.nlmsg_flags & NLM_F_DUMP) != NLM_F_DUMP)
            return errno = EOPNOTSUPP, -1;
        ++dumps;
        std::string datagram;
        auto message = [&](unsigned short type, const std::string &body) {
            nlmsghdr h{};
            h.nlmsg_len = static_cast<unsigned>(NLMSG_LENGTH(body.size()));
            h.nlmsg_type = type;
            h.nlmsg_flags = NLM_F_MULTI | (dumpInterrupted ? NLM_F_DUMP_INTR : 0);
            h.nlmsg_seq = req.nlmsg_seq;
            std::string m(reinterpret_cast<const char *>(&h), sizeof h);
            m += body;
            m.resize(NLMSG_ALIGN(m.size()), '\0');
            if (!datagram.empty() && datagram.size() + m.size() > dumpChunk) {
                datagrams_.push_back(datagram);
                datagram.clear();
            }
            datagram += m;
        };
        auto attribute = [](unsigned short type, const void *data, std::size_t len) {
            rtattr a{};
            a.rta_len = static_cast<unsigned short>(RTA_LENGTH(len));
            a.rta_type = type;
            std::string out(reinterpret_cast<const char *>(&a), sizeof a);
            out.append(static_cast<const char *>(data), len);
            out.resize(RTA_ALIGN(out.size()), '\0');
            return out;
        };
        int index = 0;
        for (const auto &[name, d] : devices) {
            ++index;
            for (const Address &a : Addresses(name, d)) {
                ifaddrmsg ifa{};
                ifa.ifa_family = AF_INET;
                ifa.ifa_prefixlen = static_cast<unsigned char>(
                    a.netmask.empty() ? 32 : __builtin_popcount(Parse(a.netmask).s_addr));
                ifa.ifa_index = static_cast<unsigned>(index);
                std::string body(reinterpret_cast<const char *>(&ifa), sizeof ifa);
                in_addr local = Parse(a.addr);
                body += attribute(IFA_ADDRESS, &local, sizeof local);
                // As the kernel: no attribute for a zero address or an empty label.
                if (local.s_addr != 0) body += attribute(IFA_LOCAL, &local, sizeof local);
                if (!a.label.empty())
                    body += attribute(IFA_LABEL, a.label.c_str(), a.label.size() + 1);
                message(RTM_NEWADDR, body);
            }
        }
        // The end comes in a datagram of its own.
        if (!datagram.empty()) datagrams_.push_back(datagram);
        datagram.clear();
        if (dumpError) {
            nlmsgerr err{};
            err.error = -EBUSY;
            message(NLMSG_ERROR, std::string(reinterpret_cast<const char *>(&err), sizeof err));
        } else {
            int status = 0;
            message(NLMSG_DONE,
                    std::string(reinterpret_cast<const char *>(&status), sizeof status));
        }
        datagrams_.push_back(datagram);
        return static_cast<ssize_t>(size);
    }
    ssize_t RouteReceive(int fd, void *buf, std::size_t size) noexcept override {
        if (fd != kRouteFd || !routeOpen) return errno = EBADF, -1;
        if (datagrams_.empty()) return errno = EAGAIN, -1;
        std::string d = datagrams_.front();
        datagrams_.erase(datagrams_.begin());
        std::memcpy(buf, d.data(), std::min(size, d.size()));
        return static_cast<ssize_t>(d.size());
    }
    int VlanRequest(int sock, vlan_ioctl_args *args) noexcept override {
        if (sock != kSocketFd || !socketOpen) return errno = EBADF, -1;
        std::string name(args->device1, ::strnlen(args->device1, sizeof args->device1));
        vlanQueries.push_back(name);
        auto it = devices.find(name);
        if (args->cmd != GET_VLAN_REALDEV_NAME_CMD || it == devices.end() ||
            it->second.vlanRealDevice.empty())
            return errno = EINVAL, -1;
        std::memset(args->u.device2, 0, sizeof args->u.device2);
        std::memcpy(args->u.device2, it->second.vlanRealDevice.data(),
                    std::min(it->second.vlanRealDevice.size(), sizeof args->u.device2));
        return 0;
    }
    int OpenRouteWatch(unsigned groups) noexcept override {
        if (watchFails) return errno = EMFILE, -1;
        watchGroups = groups;
        ++watchOpens;
        watchOpen = true;
        return kWatchFd;
    }
    ssize_t RouteDrain(int fd, void *, std::size_t) noexcept override {
        if (fd != kWatchFd || !watchOpen) return errno = EBADF, -1;
        if (announcements.empty()) return errno = EAGAIN, -1;
        const int error = announcements.front();
        announcements.erase(announcements.begin());
        if (error != 0) return errno = error, -1;
        return 20;
    }
    void Close(int fd) noexcept override {
        if (fd == kWatchFd && watchOpen) {
            watchOpen = false;
        } else if (fd == kListFd && listOpen) {
            listOpen = false;
        } else if (fd == kSocketFd && socketOpen) {
            socketOpen = false;
        } else if (fd == kRouteFd && routeOpen) {
            routeOpen = false;
        } else {
            badClose = true;
        }
    }

    static constexpr int kRouteFd = 300;
    static constexpr int kWatchFd = 301;

private:
    bool Crowded() const { return oneDescriptor && (listOpen || socketOpen || routeOpen); }

    static in_addr Parse(const std::string &text) {
        in_addr a{};
        ::inet_pton(AF_INET, text.c_str(), &a);
        return a;
    }

    static int PutAddress(const std::string &text, sockaddr *out) {
        if (text.empty()) return errno = EADDRNOTAVAIL, -1;
        sockaddr_in in{};
        in.sin_family = AF_INET;
        if (::inet_pton(AF_INET, text.c_str(), &in.sin_addr) != 1) return errno = EINVAL, -1;
        std::memcpy(out, &in, sizeof in);
        return 0;
    }

    std::size_t offset_ = 0;
    bool interrupted_ = false;
    std::vector<std::string> datagrams_;
};

}  // namespace fake

#endif
