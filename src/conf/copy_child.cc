// The copy program's child process.
#include "conf/copy_child.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "internal/owners.h"

extern char **environ;

namespace velk::conf {
namespace {

// The child runs on a stack of its own in our memory until it replaces its
// image; it calls only a few system call wrappers.
constexpr std::size_t kChildStack = 64 * 1024;

struct ChildArgs {
    const char *program;
    char *const *argv;
    int null_fd;
    const sigset_t *caller_mask;
};

// Every signal is blocked when this starts.  Handlers of the caller would
// run on the caller's memory, so they are reset before the caller's mask
// comes back; ignored signals stay ignored, as across any exec.  No
// instrumentation: this frame outlives nothing and must leave no marks on a
// stack that is unmapped afterwards.
__attribute__((no_sanitize("address", "undefined"))) int ChildMain(void *arg) {
    const auto *args = static_cast<const ChildArgs *>(arg);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN &&
            old.sa_handler != SIG_DFL)
            ::sigaction(sig, &dfl, nullptr);
    }
    if (args->null_fd >= 0) ::dup2(args->null_fd, STDERR_FILENO);
    ::sigprocmask(SIG_SETMASK, args->caller_mask, nullptr);
    ::execve(args->program, args->argv, environ);
    ::_exit(1);
}

}  // namespace

int RunChild(const char *program, char *const argv[]) noexcept {
    // The library reports a failed copy by its results and its log; the
    // program's own messages would land in the caller's output.
    UniqueFd null_fd(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    void *stack = ::mmap(nullptr, kChildStack, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) return -1;

    sigset_t all, caller_mask;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &caller_mask);
    ChildArgs args{program, argv, null_fd.Get(), &caller_mask};
    // Shared memory and suspended until the exec, as with vfork, so the
    // cost does not grow with ours.  No exit signal: an ignored SIGCHLD or
    // SA_NOCLDWAIT cannot have the kernel reap it, and a wait for any child
    // without __WALL does not see it.
    pid_t pid = ::clone(ChildMain, static_cast<char *>(stack) + kChildStack, CLONE_VM | CLONE_VFORK,
                        &args);
    int saved = errno;
    ::pthread_sigmask(SIG_SETMASK, &caller_mask, nullptr);
    ::munmap(stack, kChildStack);
    if (pid < 0) {
        errno = saved;
        return -1;
    }
    int status = -1;
    pid_t got;
    // A signal must neither fail a refresh that worked nor leave a zombie.
    do {
        got = ::waitpid(pid, &status, __WALL);
    } while (got < 0 && errno == EINTR);
    return got == pid ? status : -1;
}

}  // namespace velk::conf
