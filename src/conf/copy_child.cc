// SPDX-License-Identifier: MIT
// The copy program's child process, and ours between us and it.
#include "conf/copy_child.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "base/names.h"
#include "base/owners.h"

extern char **environ;

namespace velk::conf {
namespace {

// Each child runs on a stack of its own in our memory; they call only a few
// system call wrappers.
constexpr std::size_t kChildStack = 32 * 1024;

struct ChildArgs {
    const char *program;
    char *const *argv;
    int null_fd;
    int keep_fd;
    const sigset_t *caller_mask;
    char *stack;  // the copy program's child's, below the waiter's
    int status;   // the copy program's raw wait status, or -1
};

// The copy program's child: the caller's mask back, then the program.
__attribute__((no_sanitize("address", "undefined"))) int ExecMain(void *arg) {
    const auto *args = static_cast<const ChildArgs *>(arg);
    if (args->null_fd >= 0) ::dup2(args->null_fd, STDERR_FILENO);
    // Our descriptor table is a copy of the caller's: its flag stays set.
    if (args->keep_fd >= 0) ::fcntl(args->keep_fd, F_SETFD, 0);
    ::sigprocmask(SIG_SETMASK, args->caller_mask, nullptr);
    ::execve(args->program, args->argv, environ);
    ::_exit(1);
}

// Our own child, between us and the copy program: it never replaces its
// image, so it keeps the exit signal it was created with (none), which the
// kernel gives back to a process that has exec'd.  With no exit signal an
// ignored SIGCHLD or SA_NOCLDWAIT of ours cannot reap it, and a wait for
// any child without __WALL does not see it; the copy program is its child,
// not ours.  Every signal is blocked when it starts.  Handlers of the
// caller would run on the caller's memory, so they are reset before the
// copy program's child gets the caller's mask back; ignored signals stay
// ignored, as across any exec, but SIGCHLD is ours to wait with.  No
// instrumentation: these frames live on a stack that is unmapped later.
__attribute__((no_sanitize("address", "undefined"))) int WaiterMain(void *arg) {
    auto *args = static_cast<ChildArgs *>(arg);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) != 0) continue;
        if (sig == SIGCHLD || (old.sa_handler != SIG_IGN && old.sa_handler != SIG_DFL))
            ::sigaction(sig, &dfl, nullptr);
    }
    pid_t pid = ::clone(ExecMain, args->stack, CLONE_VM | CLONE_VFORK | SIGCHLD, args);
    if (pid < 0) ::_exit(1);
    int status = -1;
    pid_t got;
    do {
        got = ::waitpid(pid, &status, 0);
    } while (got < 0 && errno == EINTR);
    args->status = got == pid ? status : -1;
    ::_exit(0);
}

}  // namespace

int RunChild(const char *program, char *const argv[], int keep_fd) noexcept {
    // The library reports a failed copy by its results and its log; the
    // program's own messages would land in the caller's output.
    UniqueFd null_fd(::open(kNullDevice, O_WRONLY | O_CLOEXEC));
    void *stack = ::mmap(nullptr, 2 * kChildStack, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) return -1;
    char *low = static_cast<char *>(stack);

    sigset_t all, caller_mask;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &caller_mask);
    ChildArgs args{program, argv, null_fd.Get(), keep_fd, &caller_mask, low + kChildStack, -1};
    // Shared memory and suspended until they are done, as with vfork, so
    // the cost does not grow with ours.
    pid_t pid = ::clone(WaiterMain, low + 2 * kChildStack, CLONE_VM | CLONE_VFORK, &args);
    int saved = errno;
    ::pthread_sigmask(SIG_SETMASK, &caller_mask, nullptr);
    int result = -1;
    if (pid >= 0) {
        int waiter_status = 0;
        pid_t got;
        // A signal must neither fail a refresh that worked nor leave a zombie.
        do {
            got = ::waitpid(pid, &waiter_status, __WALL);
        } while (got < 0 && errno == EINTR);
        if (got == pid && WIFEXITED(waiter_status) && WEXITSTATUS(waiter_status) == 0)
            result = args.status;
    } else {
        errno = saved;
    }
    ::munmap(stack, 2 * kChildStack);
    return result;
}

}  // namespace velk::conf
