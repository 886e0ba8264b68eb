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

#include "internal/names.h"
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

// Holds a device-list line and, later, a bridge-port path.
constexpr std::size_t kLineSize = 512;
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
    enum class Result { kLine, kEnd, kError };

    LineReader(Kernel &kernel, int fd) noexcept : kernel_(kernel), fd_(fd) {}

    Result Next(char (&line)[kLineSize]) noexcept {
        std::size_t len = 0;
        bool any = false;
        for (;;) {
            if (pos_ == end_) {
                if (eof_) break;
                ssize_t n = kernel_.Read(fd_, chunk_, sizeof chunk_);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) return Result::kError;
                if (n == 0) {
                    eof_ = true;
                    break;
                }
                pos_ = 0;
                end_ = std::min(static_cast<std::size_t>(n), sizeof chunk_);
            }
            char c = chunk_[pos_++];
            any = true;
            if (c == '\n') break;
            if (len < kLineSize - 1) line[len++] = c;
        }
        line[len] = '\0';
        return any ? Result::kLine : Result::kEnd;
    }

private:
    Kernel &kernel_;
    int fd_;
    char chunk_[1024];
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    bool eof_ = false;
};

// Takes the interface names out of the device list into `names`, in its
// order.  False when it cannot be opened or read, or when a line after the
// header has no colon.  The file is closed before this returns.
bool ReadDeviceList(Kernel &kernel, char (&line)[kLineSize], NameTable &names,
                    int *count) noexcept {
    KernelFd file(kernel, kernel.OpenDeviceList());
    if (!file) return false;
    LineReader reader(kernel, file.Get());
    for (int header = 0; header < 2; ++header) {
        switch (reader.Next(line)) {
            case LineReader::Result::kLine:
                break;
            case LineReader::Result::kEnd:
                return true;
            case LineReader::Result::kError:
                return false;
        }
    }
    for (;;) {
        switch (reader.Next(line)) {
            case LineReader::Result::kLine:
                break;
            case LineReader::Result::kEnd:
                return true;
            case LineReader::Result::kError:
                return false;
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

// Fills `rec` for the accepted interface in `ifr` (whose name stays in
// place for the further requests).
void FillRecord(Kernel &kernel, int sock, ifreq &ifr, int flags, InterfaceInfo &rec) noexcept {
    CopyText(rec.szName, ifr.ifr_name, sizeof ifr.ifr_name);
    rec.linkStatus = (flags & IFF_RUNNING) != 0 ? 2 : 0;
    rec.ifFlags = flags;
    if (kernel.InterfaceRequest(sock, SIOCGIFHWADDR, &ifr) == 0)
        std::memcpy(rec.hwAddr, ifr.ifr_hwaddr.sa_data, sizeof rec.hwAddr);
    in_addr address;
    if (kernel.InterfaceRequest(sock, SIOCGIFADDR, &ifr) == 0) {
        std::memcpy(&address,
                    reinterpret_cast<const char *>(&ifr.ifr_addr) + offsetof(sockaddr_in, sin_addr),
                    sizeof address);
        ::inet_ntop(AF_INET, &address, rec.szAddr, sizeof rec.szAddr);
    }
    if (kernel.InterfaceRequest(sock, SIOCGIFNETMASK, &ifr) == 0) {
        std::memcpy(
            &address,
            reinterpret_cast<const char *>(&ifr.ifr_netmask) + offsetof(sockaddr_in, sin_addr),
            sizeof address);
        ::inet_ntop(AF_INET, &address, rec.szNetmask, sizeof rec.szNetmask);
    }
}

}  // namespace

int IsModuleLoaded(Kernel &kernel, const char *name) noexcept {
    if (name == nullptr || name[0] == '\0') return -1;
    char path[kProbePathSize];
    int n = std::snprintf(path, sizeof path, kSysModuleFormat, name);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof path) return -1;
    struct stat st;
    int error = kernel.Stat(path, &st);
    if (error != 0) return error == ENOENT ? 0 : -1;
    return S_ISDIR(st.st_mode) ? 1 : -1;
}

int InterfaceInfoRemove(InterfaceInfo *list, int *count, const char (*names)[kNameSize],
                        int nameCount) noexcept {
    if (count == nullptr || nameCount > *count) return -1;
    if (nameCount <= 0) return 0;
    if (list == nullptr || names == nullptr) return -1;
    for (int i = 0; i < nameCount; ++i) {
        for (int r = 0; r < *count; ++r) {
            if (std::strncmp(list[r].szName, names[i], kNameSize) != 0) continue;
            --*count;
            // Whole, with the areas the library never fills.
            if (r != *count) std::memcpy(&list[r], &list[*count], sizeof list[r]);
            break;
        }
    }
    return 0;
}

int InterfaceInfoCompare(const void *a, const void *b) noexcept {
    return std::strncmp(static_cast<const InterfaceInfo *>(a)->szName,
                        static_cast<const InterfaceInfo *>(b)->szName,
                        sizeof(InterfaceInfo{}.szName));
}

int EnumerateInterfaces(Kernel &kernel, InterfaceInfo *list, int max, int mode) noexcept {
    if (max < 0) return -1;
    int vlanModule = IsModuleLoaded(kernel, kVlanModule);
    if (vlanModule < 0) return -1;
    int mask = 0;
    if (!MaskOfMode(mode, &mask)) return -1;

    // Locals of the call, so that enumerations may run in several threads.
    char line[kLineSize];
    NameTable names;
    int nameCount = 0;
    if (!ReadDeviceList(kernel, line, names, &nameCount)) return -1;

    KernelFd sock(kernel, kernel.OpenSocket());
    if (!sock) return -1;

    NameTable realDevices;
    int realCount = 0;
    int count = 0;
    InterfaceInfo *rec = list;
    for (int i = 0; i < nameCount && count < max; ++i) {
        ifreq ifr;
        std::memset(&ifr, 0, sizeof ifr);
        CopyText(ifr.ifr_name, names[i], kNameSize);
        if (kernel.InterfaceRequest(sock.Get(), SIOCGIFFLAGS, &ifr) != 0) continue;
        // Before the flag tests: a VLAN that is down still names its real
        // device.
        if (vlanModule == 1) {
            vlan_ioctl_args vlan;
            std::memset(&vlan, 0, sizeof vlan);
            CopyText(vlan.device1, ifr.ifr_name, sizeof ifr.ifr_name);
            vlan.cmd = GET_VLAN_REALDEV_NAME_CMD;
            if (kernel.VlanRequest(sock.Get(), &vlan) == 0) {
                if (mode == IFLIST_NO_MASTER) continue;
                if (mode == IFLIST_NO_SLAVE && realCount < kMaxNames)
                    CopyText(realDevices[realCount++], vlan.u.device2, sizeof vlan.u.device2);
            }
        }
        int flags = ifr.ifr_flags;  // short: the top bit extends the sign
        if ((flags & IFF_UP) == 0) continue;
        if ((flags & mask) != 0) continue;
        std::snprintf(line, sizeof line, kBrportFormat, ifr.ifr_name);
        if (kernel.Access(line, R_OK) == 0) continue;  // a port of a bridge
        ++count;
        if (list == nullptr) continue;
        FillRecord(kernel, sock.Get(), ifr, flags, *rec);
        ++rec;
    }
    if (list == nullptr) return count;
    InterfaceInfoRemove(list, &count, realDevices, realCount);
    std::sort(list, list + count, [](const InterfaceInfo &a, const InterfaceInfo &b) {
        return InterfaceInfoCompare(&a, &b) < 0;
    });
    return count;
}

}  // namespace velk::net

extern "C" VELKPROXY_API int GetInterfaceInfo(InterfaceInfo *list, int max, int mode) noexcept {
    return velk::net::EnumerateInterfaces(velk::net::RealKernel(), list, max, mode);
}
