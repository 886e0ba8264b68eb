// SPDX-License-Identifier: MIT
// The kernel calls of the interface enumeration, behind one small interface
// so that tests can run the same algorithm against a simulated kernel.
#ifndef VELKPROXY_NET_KERNEL_H
#define VELKPROXY_NET_KERNEL_H

#include <linux/if_vlan.h>
#include <net/if.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

namespace velk::net {

class Kernel {
public:
    // A descriptor of "/proc/net/dev" opened for reading, or -1.
    virtual int OpenDeviceList() noexcept = 0;
    // read(2) on a descriptor of OpenDeviceList: bytes, 0 at the end, -1 with
    // errno set.
    virtual ssize_t Read(int fd, void *buf, std::size_t size) noexcept = 0;
    // stat(2), links followed: 0, or the errno of the failure.
    virtual int Stat(const char *path, struct stat *st) noexcept = 0;
    // access(2): 0 when allowed, else -1.
    virtual int Access(const char *path, int mode) noexcept = 0;
    // An AF_INET datagram socket for the interface requests, or -1.
    virtual int OpenSocket() noexcept = 0;
    // SIOCGIFFLAGS, SIOCGIFHWADDR, SIOCGIFADDR or SIOCGIFNETMASK: 0 or -1.
    virtual int InterfaceRequest(int sock, unsigned long request, ifreq *ifr) noexcept = 0;
    // SIOCGIFVLAN: 0 or -1.
    virtual int VlanRequest(int sock, vlan_ioctl_args *args) noexcept = 0;
    // SIOCGIFCONF on a socket of OpenSocket: 0 or -1.
    virtual int AddressList(int sock, ifconf *ifc) noexcept = 0;
    // A NETLINK_ROUTE datagram socket, or -1.
    virtual int OpenRouteSocket() noexcept = 0;
    // send(2) of one request to the kernel on it: bytes or -1.
    virtual ssize_t RouteSend(int fd, const void *buf, std::size_t size) noexcept = 0;
    // recv(2) of one datagram with MSG_TRUNC: its whole length, even when
    // only `size` bytes of it fit, or -1 with errno set.
    virtual ssize_t RouteReceive(int fd, void *buf, std::size_t size) noexcept = 0;
    // A NETLINK_ROUTE datagram socket that never blocks, bound to the
    // multicast `groups` (RTMGRP_*), or -1.
    virtual int OpenRouteWatch(unsigned groups) noexcept = 0;
    // recv(2) of one datagram with MSG_TRUNC | MSG_DONTWAIT, as RouteReceive.
    virtual ssize_t RouteDrain(int fd, void *buf, std::size_t size) noexcept = 0;
    // Closes a descriptor of OpenDeviceList, OpenSocket, OpenRouteSocket or
    // OpenRouteWatch.
    virtual void Close(int fd) noexcept = 0;

protected:
    constexpr Kernel() noexcept = default;
    ~Kernel() = default;
};

// The running kernel.  Stateless: shared by every thread.
Kernel &RealKernel() noexcept;

// A descriptor of `kernel` that is closed through it on every way out.
class KernelFd {
public:
    KernelFd(Kernel &kernel, int fd) noexcept : kernel_(kernel), fd_(fd) {}
    KernelFd(const KernelFd &) = delete;
    KernelFd &operator=(const KernelFd &) = delete;
    ~KernelFd() {
        if (fd_ >= 0) kernel_.Close(fd_);
    }
    int Get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    void Reset(int fd) noexcept {
        if (fd_ >= 0) kernel_.Close(fd_);
        fd_ = fd;
    }

private:
    Kernel &kernel_;
    int fd_;
};

}  // namespace velk::net

#endif
