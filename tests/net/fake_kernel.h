// A simulated kernel for the interface enumeration: a device list text,
// interfaces with their flags, VLAN real devices, bridge ports and
// addresses, and a record of what the algorithm asked and opened.
#ifndef VELKPROXY_TESTS_NET_FAKE_KERNEL_H
#define VELKPROXY_TESTS_NET_FAKE_KERNEL_H

#include <arpa/inet.h>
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

struct Device {
    short flags = kUp;
    std::string vlanRealDevice;  // empty: not a VLAN interface
    bool bridgePort = false;
    bool flagsFail = false;  // the flags request fails, the others answer
    std::optional<std::array<unsigned char, 6>> hw;
    std::string addr;  // empty: no IPv4 address
    std::string netmask;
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
    std::size_t readChunk = 4096;  // bytes that one read hands out at most
    long readErrorAt = -1;         // offset at which a read fails with EIO
    bool interruptFirstRead = false;
    // Called on each flags request, with the name.
    std::function<void(const std::string &)> onFlags;

    // What was asked and opened.
    std::vector<std::string> statPaths, accessPaths, flagQueries, vlanQueries;
    std::vector<unsigned long> requests;  // every interface request, in order
    int listOpens = 0, socketOpens = 0;
    bool listOpen = false, socketOpen = false, bothOpenSeen = false, badClose = false;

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

    int OpenDeviceList() noexcept override {
        if (listOpenFails) return -1;
        bothOpenSeen |= socketOpen;
        ++listOpens;
        listOpen = true;
        offset_ = 0;
        interrupted_ = false;
        return kListFd;
    }
    ssize_t Read(int fd, void *buf, std::size_t size) noexcept override {
        if (fd != kListFd || !listOpen) return errno = EBADF, -1;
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
        if (socketFails) return -1;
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
        auto it = devices.find(name);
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
                return PutAddress(d.addr, &ifr->ifr_addr);
            case SIOCGIFNETMASK:
                return PutAddress(d.netmask, &ifr->ifr_netmask);
        }
        return errno = EINVAL, -1;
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
    void Close(int fd) noexcept override {
        if (fd == kListFd && listOpen) {
            listOpen = false;
        } else if (fd == kSocketFd && socketOpen) {
            socketOpen = false;
        } else {
            badClose = true;
        }
    }

private:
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
};

}  // namespace fake

#endif
