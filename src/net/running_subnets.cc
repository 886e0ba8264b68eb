// SPDX-License-Identifier: MIT
#include "net/running_subnets.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>

#include "base/call_status.h"
#include "net/bypass_rules.h"
#include "velkproxy.h"

namespace velk::net {
namespace {

// Every address of every device, as the decision's learning sees them, on
// the C heap; `failed` once an allocation failed.
class EveryAddress final : public AddressObserver {
public:
    struct Seen {
        char device[kNameSize];
        in_addr addr, mask;
    };
    EveryAddress() = default;
    EveryAddress(const EveryAddress &) = delete;
    EveryAddress &operator=(const EveryAddress &) = delete;
    ~EveryAddress() { std::free(seen); }

    void Restart() noexcept override { count = 0; }
    void Saw(const char *device, const in_addr &addr, const in_addr &mask) noexcept override {
        if (failed) return;
        if (count == capacity) {
            const int more = capacity == 0 ? 16 : capacity * 2;
            void *grown = std::realloc(seen, sizeof(Seen) * static_cast<std::size_t>(more));
            if (grown == nullptr) {
                failed = true;
                return;
            }
            seen = static_cast<Seen *>(grown);
            capacity = more;
        }
        Seen &s = seen[count++];
        std::memcpy(s.device, device, sizeof s.device);
        s.addr = addr;
        s.mask = mask;
    }

    Seen *seen = nullptr;
    int count = 0;
    int capacity = 0;
    bool failed = false;
};

// Keeps nothing in the table: the observer alone takes the addresses.
class NoSubnet final : public SubnetTest {
public:
    bool OnSubnet(const in_addr &, const in_addr &) const noexcept override { return false; }
};

}  // namespace

Result RunningSubnets::Update() noexcept {
    // Asked first: the watch is subscribed before the listing starts.
    if (!watch_.Changed() && kept_) return Result::kOk;
    kept_ = false;
    count_ = 0;
    InterfaceInfo records[kMaxNames] = {};
    const int listed = EnumerateInterfaces(kernel_, records, kMaxNames, IFLIST_NO_SLAVE);
    if (listed < 0) return Result::kFailed;
    // Every address of each device, as the stateless decision learns them;
    // without that list, the one that the listing's requests give.
    EveryAddress every;
    bool learned = false;
    if (const int sock = kernel_.OpenSocket(); sock >= 0) {
        AddressTable table;
        learned = table.Learn(kernel_, sock, NoSubnet(), nullptr, &every) == Result::kOk;
        kernel_.Close(sock);
    }
    const int most = learned ? every.count : listed;
    if (every.failed || (most > capacity_ && !Reserve(most))) {
        NoteStatus(PROXY_ERR_NO_STORAGE);
        return Result::kFailed;
    }
    for (int i = 0; i < listed; ++i) {
        const InterfaceInfo &rec = records[i];
        if (velk_interface_running(&rec) == 0) continue;
        if (learned) {
            for (int e = 0; e < every.count; ++e)
                if (std::strncmp(every.seen[e].device, rec.szName, kNameSize) == 0)
                    subnets_[count_++] = {every.seen[e].addr, every.seen[e].mask};
            continue;
        }
        // A record without an address or a netmask has no subnet to be on:
        // the decision's requests would not both answer.
        Subnet &s = subnets_[count_];
        if (rec.szAddr[0] == '\0' || rec.szNetmask[0] == '\0' ||
            ::inet_pton(AF_INET, rec.szAddr, &s.addr) != 1 ||
            ::inet_pton(AF_INET, rec.szNetmask, &s.mask) != 1)
            continue;
        ++count_;
    }
    kept_ = true;
    return Result::kOk;
}

bool RunningSubnets::Reserve(int count) noexcept {
    void *grown = std::realloc(subnets_, sizeof(Subnet) * static_cast<std::size_t>(count));
    if (grown == nullptr) return false;
    subnets_ = static_cast<Subnet *>(grown);
    capacity_ = count;
    return true;
}

bool RunningSubnets::AnyOnSubnet(const SubnetTest &test) const noexcept {
    for (int i = 0; i < count_; ++i)
        if (test.OnSubnet(subnets_[i].addr, subnets_[i].mask)) return true;
    return false;
}

}  // namespace velk::net
