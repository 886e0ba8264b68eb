// SPDX-License-Identifier: MIT
// Floors: plain functions that make only the kernel calls that an answer
// needs, with none of the library's code around them.  Each figure of the
// benchmark is read as a multiple of one of them.
#ifndef VELKPROXY_BENCH_FLOORS_H
#define VELKPROXY_BENCH_FLOORS_H

#include <cstddef>
#include <string_view>

namespace floors {

// open, reads into `buf` (larger than the file) until one gives nothing,
// close.  Bytes read.
long ReadWhole(const char *path, char *buf, std::size_t size) noexcept;

// What the interface requests cover.
enum class Scan {
    kFailingSteps,  // module probe, device list opened, socket: nothing per interface
    kAddresses,     // and the address list with a netmask request per address
    kWhole,         // the plain sequence: the device list read, per name the flags
                    // (and VLAN) request, per accepted one the bridge-port test and
                    // the hardware, address and netmask requests
};

// The enumeration's kernel calls on this machine's interfaces, as `scan`
// says.  The number of interfaces that the requests covered.
int Interfaces(Scan scan) noexcept;

// The copy program run into the cache and waited for: vfork, exec, wait.
void CopyProgram() noexcept;

// A save in its plain sequence with the library's syncs: the cache read,
// the new file written, synced and renamed over the configuration, the
// directory synced, the copy program run.
void Save(std::string_view text) noexcept;

}  // namespace floors

#endif
