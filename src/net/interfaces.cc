// SPDX-License-Identifier: MIT
// Enumeration of the usable network interfaces.
#include "net/interfaces.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "base/call_status.h"
#include "base/names.h"
#include "net/kernel.h"
#include "velkproxy.h"

// Programs compiled against older copies of the header lay the record out
// this way; it must never move.
static_assert(sizeof(InterfaceInfo) == 132);
static_assert(offsetof(InterfaceInfo, szName) == 0);
static_assert(offsetof(InterfaceInfo, hwAddr) == 16);
static_assert(offsetof(InterfaceInfo, szAddr) == 22);
static_assert(offsetof(InterfaceInfo, linkStatus) == 92);
static_assert(offsetof(InterfaceInfo, ifFlags) == 96);
static_assert(offsetof(InterfaceInfo, szNetmask) == 112);

namespace velk::net {
namespace {

constexpr std::size_t kProbePathSize = 4096;

constexpr int kMaskNoMaster = IFF_LOOPBACK | IFF_POINTOPOINT | IFF_MASTER;
constexpr int kMaskNoSlave = IFF_LOOPBACK | IFF_POINTOPOINT | IFF_SLAVE;
constexpr int kMaskAll = IFF_LOOPBACK | IFF_POINTOPOINT;
static_assert(kMaskNoMaster == 0x418 && kMaskNoSlave == 0x818 && kMaskAll == 0x18);

// The mask of `mode`; false for the two values that are refused.
bool MaskOfMode(int mode, int *mask) noexcept {
    switch (mode) {
        case 0:
        case 4:
            return false;
        case IFLIST_NO_MASTER:
            *mask = kMaskNoMaster;
            return true;
        case IFLIST_NO_SLAVE:
            *mask = kMaskNoSlave;
            return true;
        default:
            *mask = kMaskAll;
            return true;
    }
}

// Copies at most N-1 characters of `src` (which need not be terminated
// within `srcSize` bytes) and fills the rest of `dst` with NULs.
template <std::size_t N>
void CopyText(char (&dst)[N], const char *src, std::size_t srcSize) noexcept {
    std::size_t len = ::strnlen(src, std::min(srcSize, N - 1));
    std::memcpy(dst, src, len);
    std::memset(dst + len, 0, N - len);
}

// Whole lines of the device list.  The first kLineSize - 1 bytes of a line
// are kept and the rest of a longer one is read and dropped, so that the
// tail of a line never passes for a line of its own.
class LineReader {
public:
    enum class Got { kLine, kEnd, kError };

    LineReader(Kernel &kernel, int fd) noexcept : kernel_(kernel), fd_(fd) {}

    Got Next(char (&line)[kLineSize]) noexcept {
        std::size_t len = 0;
        bool any = false;
        for (;;) {
            if (pos_ == end_) {
                if (eof_) break;
                ssize_t n = kernel_.Read(fd_, chunk_, sizeof chunk_);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) return Got::kError;
                if (n == 0) {
                    eof_ = true;
                    break;
                }
                pos_ = 0;
                end_ = std::min(static_cast<std::size_t>(n), sizeof chunk_);
            }
            any = true;
            const char *start = chunk_ + pos_;
            const std::size_t avail = end_ - pos_;
            const auto *nl = static_cast<const char *>(std::memchr(start, '\n', avail));
            const std::size_t part = nl == nullptr ? avail : static_cast<std::size_t>(nl - start);
            const std::size_t keep = std::min(part, kLineSize - 1 - len);
            std::memcpy(line + len, start, keep);
            len += keep;
            pos_ += part;
            if (nl != nullptr) {
                ++pos_;
                break;
            }
        }
        line[len] = '\0';
        return any ? Got::kLine : Got::kEnd;
    }

private:
    Kernel &kernel_;
    int fd_;
    // The whole list of a few dozen interfaces in one read.
    char chunk_[4096];
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    bool eof_ = false;
};

// Takes the interface names out of the open device list `fd` into `names`,
// in its order.  False when it cannot be read, or when a line after the
// header has no colon.
bool ReadDeviceList(Kernel &kernel, int fd, char (&line)[kLineSize], NameTable &names,
                    int *count) noexcept {
    LineReader reader(kernel, fd);
    int header_lines = 2;
    for (;;) {
        switch (reader.Next(line)) {
            case LineReader::Got::kLine:
                break;
            case LineReader::Got::kEnd:
                return true;
            case LineReader::Got::kError:
                return false;
        }
        // The two header lines are read and never looked at.
        if (header_lines > 0) {
            --header_lines;
            continue;
        }
        char *colon = std::strchr(line, ':');
        if (colon == nullptr) return false;
        *colon = '\0';
        const char *name = line + std::strspn(line, " \t");
        // Monitor interfaces are never looked at.
        if (std::strstr(name, "mon.") != nullptr) continue;
        std::size_t len = std::strlen(name);
        // No kernel name is this long; cutting it could name another device.
        if (len >= static_cast<std::size_t>(kNameSize)) continue;
        // The tables end here; the rest of the file is still checked.
        if (*count == kMaxNames) continue;
        CopyText(names[(*count)++], name, len);
    }
}

}  // namespace

int IsModuleLoaded(Kernel &kernel, const char *name) noexcept {
    if (name == nullptr || name[0] == '\0') return -1;
    char path[kProbePathSize];
    constexpr std::string_view kFormat = kSysModuleFormat;
    static_assert(kFormat.ends_with("%s"));
    constexpr std::string_view kPrefix = kFormat.substr(0, kFormat.size() - 2);
    const std::size_t len = std::strlen(name);
    if (kPrefix.size() + len >= sizeof path) return -1;
    std::memcpy(path, kPrefix.data(), kPrefix.size());
    std::memcpy(path + kPrefix.size(), name, len + 1);
    struct stat st;
    int error = kernel.Stat(path, &st);
    if (error != 0) return error == ENOENT ? 0 : -1;
    return S_ISDIR(st.st_mode) ? 1 : -1;
}

Result InterfaceInfoRemove(InterfaceInfo *list, int *count, const char (*names)[kNameSize],
                           int nameCount) noexcept {
    if (count == nullptr || nameCount > *count) return Result::kFailed;
    if (nameCount <= 0) return Result::kOk;
    if (list == nullptr || names == nullptr) return Result::kFailed;
    for (int i = 0; i < nameCount; ++i) {
        for (int r = 0; r < *count; ++r) {
            if (std::strncmp(list[r].szName, names[i], kNameSize) != 0) continue;
            --*count;
            // Whole, with the areas the library never fills.
            if (r != *count) std::memcpy(&list[r], &list[*count], sizeof list[r]);
            break;
        }
    }
    return Result::kOk;
}

int InterfaceInfoCompare(const void *a, const void *b) noexcept {
    return std::strncmp(static_cast<const InterfaceInfo *>(a)->szName,
                        static_cast<const InterfaceInfo *>(b)->szName,
                        sizeof(InterfaceInfo{}.szName));
}

Result InterfaceScan::Probe(int mode) noexcept {
    vlanModule_ = IsModuleLoaded(kernel_, kVlanModule);
    if (vlanModule_ < 0) return Result::kFailed;
    if (!MaskOfMode(mode, &mask_)) return Result::kFailed;
    mode_ = mode;
    return Result::kOk;
}

Result InterfaceScan::OpenList() noexcept {
    list_.Reset(kernel_.OpenDeviceList());
    return list_ ? Result::kOk : Result::kFailed;
}

Result InterfaceScan::ReadList() noexcept {
    nameCount_ = 0;
    bool read = ReadDeviceList(kernel_, list_.Get(), line_, names_, &nameCount_);
    list_.Reset(-1);
    return read ? Result::kOk : Result::kFailed;
}

void InterfaceScan::CloseList() noexcept {
    list_.Reset(-1);
}

Result InterfaceScan::OpenSocket() noexcept {
    sock_.Reset(kernel_.OpenSocket());
    return sock_ ? Result::kOk : Result::kFailed;
}

Result InterfaceScan::Open(int mode) noexcept {
    if (Probe(mode) != Result::kOk || OpenList() != Result::kOk || ReadList() != Result::kOk)
        return Result::kFailed;
    return OpenSocket();
}

void InterfaceScan::Prepare(int i, ifreq &ifr) const noexcept {
    std::memset(&ifr, 0, sizeof ifr);
    CopyText(ifr.ifr_name, names_[i], kNameSize);
}

bool InterfaceScan::PassesFlags(int i, ifreq &ifr, RealDevices &real) noexcept {
    Prepare(i, ifr);
    if (kernel_.InterfaceRequest(sock_.Get(), SIOCGIFFLAGS, &ifr) != 0) return false;
    // Before the flag tests: a VLAN that is down still names its real device.
    if (vlanModule_ == 1) {
        vlan_ioctl_args vlan;
        std::memset(&vlan, 0, sizeof vlan);
        CopyText(vlan.device1, ifr.ifr_name, sizeof ifr.ifr_name);
        vlan.cmd = GET_VLAN_REALDEV_NAME_CMD;
        if (kernel_.VlanRequest(sock_.Get(), &vlan) == 0) {
            if (mode_ == IFLIST_NO_MASTER) return false;
            if (mode_ == IFLIST_NO_SLAVE && real.count < kMaxNames)
                CopyText(real.names[real.count++], vlan.u.device2, sizeof vlan.u.device2);
        }
    }
    return FlagsPass(ifr.ifr_flags);
}

bool InterfaceScan::FlagsPass(int flags) const noexcept {
    return (flags & IFF_UP) != 0 && (flags & mask_) == 0;
}

bool InterfaceScan::IsName(int i, const char *name) const noexcept {
    return std::strncmp(names_[i], name, kNameSize) == 0;
}

bool InterfaceScan::IsBridgePort(int i) noexcept {
    std::snprintf(line_, sizeof line_, kBrportFormat, names_[i]);
    return kernel_.Access(line_, R_OK) == 0;
}

void InterfaceScan::State(const ifreq &ifr, InterfaceInfo &rec) noexcept {
    CopyText(rec.szName, ifr.ifr_name, sizeof ifr.ifr_name);
    int flags = ifr.ifr_flags;
    rec.linkStatus = (flags & IFF_RUNNING) != 0 ? 2 : 0;
    rec.ifFlags = flags;
}

bool InterfaceScan::Request(unsigned long request, ifreq &ifr, in_addr &out) noexcept {
    if (kernel_.InterfaceRequest(sock_.Get(), request, &ifr) != 0) return false;
    // The address and the netmask lie in the same place of the answer.
    static_assert(offsetof(ifreq, ifr_addr) == offsetof(ifreq, ifr_netmask));
    std::memcpy(&out,
                reinterpret_cast<const char *>(&ifr.ifr_addr) + offsetof(sockaddr_in, sin_addr),
                sizeof out);
    return true;
}

bool InterfaceScan::Subnet(int i, in_addr &addr, in_addr &mask) noexcept {
    ifreq ifr;
    Prepare(i, ifr);
    return Request(SIOCGIFADDR, ifr, addr) && Request(SIOCGIFNETMASK, ifr, mask);
}

void InterfaceScan::Fill(ifreq &ifr, InterfaceInfo &rec) noexcept {
    State(ifr, rec);
    // The requests reuse `ifr` with the name in place, each made whatever
    // the one before answered.
    if (kernel_.InterfaceRequest(sock_.Get(), SIOCGIFHWADDR, &ifr) == 0)
        std::memcpy(rec.hwAddr, ifr.ifr_hwaddr.sa_data, sizeof rec.hwAddr);
    in_addr address;
    if (Request(SIOCGIFADDR, ifr, address))
        ::inet_ntop(AF_INET, &address, rec.szAddr, sizeof rec.szAddr);
    if (Request(SIOCGIFNETMASK, ifr, address))
        ::inet_ntop(AF_INET, &address, rec.szNetmask, sizeof rec.szNetmask);
}

int EnumerateInterfaces(Kernel &kernel, InterfaceInfo *list, int max, int mode) noexcept {
    if (max < 0) return FailWith(PROXY_ERR_PARAM);
    // Locals of the call, so that enumerations may run in several threads.
    InterfaceScan scan(kernel);
    if (scan.Open(mode) != Result::kOk) {
        int mask;
        return FailWith(MaskOfMode(mode, &mask) ? PROXY_ERR_INTERFACES : PROXY_ERR_PARAM);
    }
    RealDevices real;
    int count = 0;
    InterfaceInfo *rec = list;
    for (int i = 0; i < scan.NameCount() && count < max; ++i) {
        ifreq ifr;
        if (!scan.PassesFlags(i, ifr, real) || scan.IsBridgePort(i)) continue;
        ++count;
        if (list == nullptr) continue;
        scan.Fill(ifr, *rec);
        ++rec;
    }
    if (list == nullptr) return count;
    InterfaceInfoRemove(list, &count, real.names, real.count);
    std::sort(list, list + count, [](const InterfaceInfo &a, const InterfaceInfo &b) {
        return InterfaceInfoCompare(&a, &b) < 0;
    });
    return count;
}

}  // namespace velk::net

extern "C" VELKPROXY_API int GetInterfaceInfo(InterfaceInfo *list, int max, int mode) noexcept {
    const velk::CallScope call;
    return velk::net::EnumerateInterfaces(velk::net::RealKernel(), list, max, mode);
}
