// SPDX-License-Identifier: MIT
#include "floors.h"

#include <fcntl.h>
#include <linux/if_vlan.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "paths.h"

// Makes the bare kernel calls of a file read, an interface scan, a program run and a configuration
// save; the results of many requests are dropped, as the calls themselves are what counts. Save
// goes through ReadWhole first and CopyProgram last, and a whole Interfaces scan takes its names
// from DeviceNames. DeviceNames keeps its text in a static buffer, so two whole scans must not run
// at once. Errors come back as -1 or, in the void functions, are silent.
extern char **environ;

namespace floors {
namespace {

constexpr int kMaxNames = 32;
constexpr int kNoSlaveMask = IFF_LOOPBACK | IFF_POINTOPOINT | IFF_SLAVE;

// The names of the device list, at most 32, without the header lines.
int DeviceNames(char (&names)[kMaxNames][IFNAMSIZ]) noexcept {
    static char text[65536];
    int fd = ::open("/proc/net/dev", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    std::size_t size = 0;
    ssize_t n;
    // One byte is held back from each read, so the terminator below fits even when the list fills
    // the buffer.
    while ((n = ::read(fd, text + size, sizeof text - 1 - size)) > 0)
        size += static_cast<std::size_t>(n);
    ::close(fd);
    text[size] = '\0';
    int count = 0;
    char *line = text;
    for (int skip = 0; skip < 2 && line != nullptr; ++skip) {
        line = std::strchr(line, '\n');
        if (line != nullptr) ++line;
    }
    while (line != nullptr && *line != '\0' && count < kMaxNames) {
        char *colon = std::strchr(line, ':');
        if (colon == nullptr) break;
        // For "  eth0: 123" the name starts at the e and the colon lies 4 further, so len is 4.
        char *name = line + std::strspn(line, " ");
        std::size_t len = static_cast<std::size_t>(colon - name);
        // A name needs room for its terminator; one of IFNAMSIZ characters or more is passed over
        // without using up a slot.
        if (len < IFNAMSIZ) {
            std::memcpy(names[count], name, len);
            names[count++][len] = '\0';
        }
        line = std::strchr(colon, '\n');
        if (line != nullptr) ++line;
    }
    return count;
}

}  // namespace

long ReadWhole(const char *path, char *buf, std::size_t size) noexcept {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    // Reading on until the end shows: only a read that gives nothing tells
    // that the file is whole, without asking its size.
    long total = 0;
    // With the buffer full the size asked is 0 and read gives 0, so the loop ends there too and a
    // longer file comes back cut. No terminator is written.
    ssize_t n;
    while ((n = ::read(fd, buf + total, size - static_cast<std::size_t>(total))) > 0) total += n;
    ::close(fd);
    return total;
}

int Interfaces(Scan scan) noexcept {
    struct stat st;
    bool vlan = ::stat("/sys/module/8021q", &st) == 0;
    char names[kMaxNames][IFNAMSIZ];
    int count = 0;
    if (scan == Scan::kWhole) {
        count = DeviceNames(names);
    } else {
        // The other scans open the list without reading it; a count of 0 then keeps the loop per
        // name from running.
        int fd = ::open("/proc/net/dev", O_RDONLY | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
        count = fd < 0 ? -1 : 0;
    }
    int sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (count < 0 || sock < 0) return -1;
    // Counts address entries for kAddresses and accepted devices for kWhole, and stays 0 for
    // kFailingSteps.
    int covered = 0;
    if (scan == Scan::kAddresses) {
        ifreq reqs[64];
        ifconf ifc{};
        ifc.ifc_len = sizeof reqs;
        ifc.ifc_req = reqs;
        if (::ioctl(sock, SIOCGIFCONF, &ifc) == 0)
            for (int i = 0; i < ifc.ifc_len / static_cast<int>(sizeof reqs[0]); ++i, ++covered)
                ::ioctl(sock, SIOCGIFNETMASK, &reqs[i]);
    }
    for (int i = 0; i < count && scan == Scan::kWhole; ++i) {
        ifreq ifr{};
        std::memcpy(ifr.ifr_name, names[i], IFNAMSIZ);
        if (::ioctl(sock, SIOCGIFFLAGS, &ifr) != 0) continue;
        if (vlan) {
            vlan_ioctl_args args{};
            std::memcpy(args.device1, names[i], IFNAMSIZ);
            args.cmd = GET_VLAN_REALDEV_NAME_CMD;
            ::ioctl(sock, SIOCGIFVLAN, &args);
        }
        // Copied out now because the later requests write their answers into the same union of
        // ifr.
        int flags = ifr.ifr_flags;
        if ((flags & IFF_UP) == 0 || (flags & kNoSlaveMask) != 0) continue;
        char path[sizeof names + 32];
        std::snprintf(path, sizeof path, "/sys/class/net/%s/brport", names[i]);
        if (::access(path, R_OK) == 0) continue;
        ::ioctl(sock, SIOCGIFHWADDR, &ifr);
        ::ioctl(sock, SIOCGIFADDR, &ifr);
        ::ioctl(sock, SIOCGIFNETMASK, &ifr);
        ++covered;
    }
    ::close(sock);
    return covered;
}

void CopyProgram() noexcept {
    // execve wants writable argument strings, so the constants are copied, and before the vfork,
    // to leave the child nothing but the exec.
    char prog[sizeof kCopyProgram];
    std::memcpy(prog, kCopyProgram, sizeof prog);
    char src[sizeof kConf];
    char dst[sizeof kCache];
    std::memcpy(src, kConf, sizeof src);
    std::memcpy(dst, kCache, sizeof dst);
    char *const argv[] = {prog, src, dst, nullptr};
    // The child borrows this process's memory while the parent is held, so it may only exec or
    // leave by _exit, which runs no exit handlers.
    pid_t pid = ::vfork();
    if (pid == 0) {
        ::execve(prog, argv, environ);
        ::_exit(1);
    }
    int status;
    if (pid > 0) ::waitpid(pid, &status, 0);
}

void Save(std::string_view text) noexcept {
    char buf[4096];
    // Read for its cost alone; buf is not looked at afterwards.
    ReadWhole(kCache, buf, sizeof buf);
    int fd = ::open(kConfNew, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    ssize_t written = ::write(fd, text.data(), text.size());
    ::fsync(fd);
    ::close(fd);
    // A short write leaves the old configuration in place.
    if (written == static_cast<ssize_t>(text.size())) ::rename(kConfNew, kConf);
    // The rename is an entry of the directory, so the directory needs a sync of its own to make it
    // last.
    int dir = ::open("/etc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    CopyProgram();
}

}  // namespace floors
