// SPDX-License-Identifier: MIT
#include "syscalls.h"

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace syscalls {

// Forks a child that runs the call once unwatched, asks to be traced, stops itself and runs it
// again, while the parent resumes it from one system call stop to the next.
long Count(const std::function<void()> &call) {
    pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        call();
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(1);
        ::raise(SIGSTOP);
        call();
        ::syscall(SYS_exit_group, 0);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) return -1;
    ::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
    // Entries and exits alternate; the last entry is exit_group's.
    long stops = 0;
    for (;;) {
        if (::ptrace(PTRACE_SYSCALL, child, nullptr, nullptr) != 0) break;
        if (::waitpid(child, &status, 0) != child || WIFEXITED(status) || WIFSIGNALED(status))
            break;
        // The 0x80 bit marks system call stops, so stops for signals are not counted.
        if (WIFSTOPPED(status) && WSTOPSIG(status) == (SIGTRAP | 0x80)) ++stops;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    // Two calls make four stops and exit_group's entry a fifth: (5 + 1) / 2 - 1 = 2.
    return (stops + 1) / 2 - 1;
}

}  // namespace syscalls
