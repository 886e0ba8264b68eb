// SPDX-License-Identifier: MIT
#include "net/kernel.h"

#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "base/names.h"

namespace velk::net {
namespace {

class Running final : public Kernel {
public:
    constexpr Running() noexcept = default;

    int OpenDeviceList() noexcept override { return ::open(kProcNetDev, O_RDONLY | O_CLOEXEC); }
    ssize_t Read(int fd, void *buf, std::size_t size) noexcept override {
        return ::read(fd, buf, size);
    }
    int Stat(const char *path, struct stat *st) noexcept override {
        return ::stat(path, st) == 0 ? 0 : errno;
    }
    int Access(const char *path, int mode) noexcept override { return ::access(path, mode); }
    int OpenSocket() noexcept override { return ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); }
    int InterfaceRequest(int sock, unsigned long request, ifreq *ifr) noexcept override {
        return ::ioctl(sock, request, ifr) == 0 ? 0 : -1;
    }
    int VlanRequest(int sock, vlan_ioctl_args *args) noexcept override {
        return ::ioctl(sock, SIOCGIFVLAN, args) == 0 ? 0 : -1;
    }
    int AddressList(int sock, ifconf *ifc) noexcept override {
        return ::ioctl(sock, SIOCGIFCONF, ifc) == 0 ? 0 : -1;
    }
    int OpenRouteSocket() noexcept override {
        return ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_ROUTE);
    }
    ssize_t RouteSend(int fd, const void *buf, std::size_t size) noexcept override {
        return ::send(fd, buf, size, 0);
    }
    ssize_t RouteReceive(int fd, void *buf, std::size_t size) noexcept override {
        return ::recv(fd, buf, size, MSG_TRUNC);
    }
    int OpenRouteWatch(unsigned groups) noexcept override {
        const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
        if (fd < 0) return -1;
        sockaddr_nl local{};
        local.nl_family = AF_NETLINK;
        local.nl_groups = groups;
        if (::bind(fd, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    ssize_t RouteDrain(int fd, void *buf, std::size_t size) noexcept override {
        return ::recv(fd, buf, size, MSG_TRUNC | MSG_DONTWAIT);
    }
    void Close(int fd) noexcept override { ::close(fd); }
};

// Constant-initialised: nothing runs at load time.
constinit Running g_running;

}  // namespace

Kernel &RealKernel() noexcept {
    return g_running;
}

}  // namespace velk::net
