// SPDX-License-Identifier: MIT
// The address dump's reading on any datagrams the kernel might send: each
// input is a run of datagrams, every one behind a two-byte length.  What
// the table holds must be names that a device can carry.
#include <sys/ioctl.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "invariant.h"
#include "net/address_table.h"
#include "net/kernel.h"

namespace {

class Datagrams final : public velk::net::Kernel {
public:
    Datagrams(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}

    int OpenDeviceList() noexcept override { return -1; }
    ssize_t Read(int, void *, std::size_t) noexcept override { return errno = EBADF, -1; }
    int Stat(const char *, struct stat *) noexcept override { return ENOENT; }
    int Access(const char *, int) noexcept override { return -1; }
    int OpenSocket() noexcept override { return 3; }
    int InterfaceRequest(int, unsigned long, ifreq *) noexcept override { return -1; }
    int VlanRequest(int, vlan_ioctl_args *) noexcept override { return -1; }
    // No address list: straight to the dump.
    int AddressList(int, ifconf *) noexcept override { return -1; }
    int OpenRouteSocket() noexcept override { return 4; }
    ssize_t RouteSend(int, const void *, std::size_t size) noexcept override {
        return static_cast<ssize_t>(size);
    }
    ssize_t RouteReceive(int, void *buf, std::size_t size) noexcept override {
        if (at_ + 2 > size_) return errno = EAGAIN, -1;
        std::size_t len = static_cast<std::size_t>(data_[at_] | (data_[at_ + 1] << 8));
        at_ += 2;
        if (len > size_ - at_) len = size_ - at_;
        std::memcpy(buf, data_ + at_, len < size ? len : size);
        at_ += len;
        return static_cast<ssize_t>(len);
    }
    int OpenRouteWatch(unsigned) noexcept override { return -1; }
    ssize_t RouteDrain(int, void *, std::size_t) noexcept override { return errno = EBADF, -1; }
    void Close(int) noexcept override {}

private:
    const std::uint8_t *data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// Every subnet holds an address under test: the table keeps what it can.
class EverySubnet final : public velk::net::SubnetTest {
public:
    bool OnSubnet(const in_addr &, const in_addr &) const noexcept override { return true; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    Datagrams kernel(data, size);
    velk::net::AddressTable table;
    if (table.Learn(kernel, 3, EverySubnet()) != velk::Result::kOk) return 0;
    FUZZ_REQUIRE(table.Count() >= 0 && table.Count() <= velk::net::AddressTable::kCapacity);
    FUZZ_REQUIRE(!table.Crowded() || table.Count() == velk::net::AddressTable::kCapacity);
    for (int i = 0; i < table.Count(); ++i) {
        const velk::net::AddressEntry &e = table.At(i);
        const std::size_t len = ::strnlen(e.label, sizeof e.label);
        FUZZ_REQUIRE(len > 0 && len < sizeof e.label);
        FUZZ_REQUIRE(std::memchr(e.label, ':', len) == nullptr);
        // One entry per label.
        for (int j = 0; j < i; ++j)
            FUZZ_REQUIRE(std::strncmp(table.At(j).label, e.label, sizeof e.label) != 0);
        // A netmask is a run of leading ones.
        const std::uint32_t mask = ntohl(e.mask.s_addr);
        FUZZ_REQUIRE((mask & (~mask >> 1)) == 0 || mask == 0xffffffffu);
    }
    return 0;
}
