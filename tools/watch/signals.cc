// SPDX-License-Identifier: MIT
// The signals that end the watch (SIGTERM, SIGINT) or make its files again
// (SIGHUP), read from a signalfd in the loop's poll.
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "watch/watch.h"

namespace velkcli {

int SignalDescriptor(bool children) {
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&set, s);
    if (children) sigaddset(&set, SIGCHLD);
    if (::sigprocmask(SIG_BLOCK, &set, nullptr) != 0) return -1;
    return ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
}

bool EndAsked(int fd, Changes &changes) {
    signalfd_siginfo info;
    while (::read(fd, &info, sizeof info) == sizeof info) {
        if (info.ssi_signo == SIGTERM || info.ssi_signo == SIGINT) return true;
        if (info.ssi_signo == SIGHUP) changes.signal = true;
    }
    return false;
}

}  // namespace velkcli
