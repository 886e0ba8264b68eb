// SPDX-License-Identifier: MIT
// Fixed paths, programs and log line numbers of the library, in one place.
#ifndef VELKPROXY_BASE_NAMES_H
#define VELKPROXY_BASE_NAMES_H

namespace velk {

inline constexpr const char kConfPath[] = "/etc/proxy.conf";
inline constexpr const char kConfNewPath[] = "/etc/proxy.conf_NEW";
// The directory of both, synced after a save's rename.
inline constexpr const char kConfDir[] = "/etc";
// Saves lock this file beside the configuration, one at a time across
// processes; it never holds data.
inline constexpr const char kConfLockPath[] = "/etc/proxy.conf.lock";
// The group whose members may read a configuration that holds a password;
// the packages create it.
inline constexpr const char kReadersGroup[] = "velkproxy";
inline constexpr const char kCachePath[] = "/tmp/velkproxy.conf";
// A cache is built beside the real one and renamed over it, so that readers
// never see a cut file.  Its name: this prefix, the builder's process id, a
// dot and six random letters.
inline constexpr const char kCacheTempPrefix[] = "/tmp/velkproxy.conf.";
// Root moves another user's directory found at the cache path aside, under
// this prefix and six random letters.
inline constexpr const char kCacheAsidePrefix[] = "/tmp/velkproxy.conf.aside.";
// Where new cache files are made, nameless where the file system allows.
inline constexpr const char kTempDir[] = "/tmp";
// How a process opens a nameless file through its own descriptor: we to name
// it, the copy program to write into it.
inline constexpr const char kSelfFdFormat[] = "/proc/self/fd/%d";
// The copy program's standard error.
inline constexpr const char kNullDevice[] = "/dev/null";
inline constexpr const char kCopyProgram[] = "/bin/cp";

inline constexpr const char kProcNetDev[] = "/proc/net/dev";
inline constexpr const char kSysModuleFormat[] = "/sys/module/%s";
inline constexpr const char kBrportFormat[] = "/sys/class/net/%s/brport";
inline constexpr const char kVlanModule[] = "8021q";

// Log line numbers.  They are part of the log format that other programs
// match, not source line numbers.
namespace logline {
inline constexpr int kReadRefreshFailed = 105;
inline constexpr int kReadAfterRefreshFailed = 109;
inline constexpr int kInfoWriteFailed = 55;
inline constexpr int kInfoRenameFailed = 66;
inline constexpr int kInfoRefreshFailed = 70;
inline constexpr int kSettingWriteFailed = 58;
inline constexpr int kSettingRenameFailed = 69;
inline constexpr int kSettingRefreshFailed = 73;
}  // namespace logline

}  // namespace velk

#endif
