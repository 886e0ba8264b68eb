// SPDX-License-Identifier: MIT
// The private world every test process runs in: its own mount and network
// namespaces (and a user namespace when not started as root), a fresh tmpfs
// on /tmp, a private writable copy of /etc, a private /dev whose /dev/log is
// a socket the tests read, a fresh sysfs and loopback up.  As root, a
// directory on the way to the checkout that other users cannot search is
// shown open to all (through a mirror of bind mounts).  The machine's own
// /etc, /tmp and /dev, and the modes of its directories, are never touched.
#ifndef VELKPROXY_TESTS_SANDBOX_H
#define VELKPROXY_TESTS_SANDBOX_H

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sandbox {

// Enters the sandbox; false with `error` set when any step fails, in which
// case the caller must not run tests.
bool Enter(std::string *error);

// True once Enter succeeded in this process (or an ancestor).
bool Inside();

// True when the sandbox runs as real root, so that tests may switch to other
// users; false inside a user namespace that maps only the caller.
bool CanSwitchUsers();

// An unprivileged uid/gid that exists in no file of the test's.
inline constexpr uid_t kOtherUid = 65534;
inline constexpr gid_t kOtherGid = 65534;

// One message received on /dev/log.
struct LogLine {
    int priority = -1;    // the <N> prefix
    std::string message;  // what follows "ident: "
    std::string raw;
};

// Everything received on /dev/log since the last call.
std::vector<LogLine> DrainLog();

// Small file helpers that fail the test on error (through ADD_FAILURE).
void WriteFile(const std::string &path, const std::string &content, mode_t mode = 0644);
std::optional<std::string> ReadFile(const std::string &path);
bool Exists(const std::string &path);  // lstat succeeds
void RemoveAll(const std::string &path);

// Runs `fn` in a forked child after switching to `uid`/`gid` (only possible
// when CanSwitchUsers()); returns its exit status (125 when the switch
// failed, 128+N for a signal), or -1.
int RunAs(uid_t uid, gid_t gid, const std::function<int()> &fn);

// Waits for the child `pid` through interrupting signals; its raw wait
// status, or -1.
int Wait(pid_t pid);
// A raw wait status as a shell gives it: the exit status, or 128+N for
// signal N.
int ExitCode(int status);

// Descriptors this process has open, counted in /proc/self/fd.
int OpenDescriptors();

// "what: " and the text of errno, for the failures of set-up steps.
std::string Errno(const std::string &what);

}  // namespace sandbox

#endif
