// SPDX-License-Identifier: MIT
// velkproxy watch: keeps the bridges' files (the variables of env, the
// auto-config file of pac) current for programs that read only them, and
// tells who asks when they change.
//
// It sleeps in poll(2) on what the kernel reports: inotify on the folders of
// the configuration and of /etc/hosts (a file replaced by a rename is seen
// as well as one written in place, and a missing one as soon as it comes
// back), rtnetlink for links and IPv4 addresses, and a signalfd.  A burst of
// events is made one change: the files are made again once the events have
// been quiet for a moment, or at the latest a second after the first.
// Every change makes every file from nothing, so a lost event (an overflow
// of either queue) costs nothing but a change that may rewrite nothing.
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <vector>

#include "cli/fd_and_records.h"
#include "cli/output.h"
#include "cli/verbs.h"
#include "watch/watch.h"

namespace velkcli {
namespace {

// What the watch sleeps on, opened in this order.
struct Watchers {
    Fd signals{SignalDescriptor(false)};
    Fd inotify{::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)};
    Fd netlink{RtnetlinkSocket()};
    std::vector<Watched> watched;

    bool Ready() {
        if (signals.get() < 0 || inotify.get() < 0 || netlink.get() < 0) {
            Say("watch: cannot wait on the kernel: %s", std::strerror(errno));
            return false;
        }
        if (!ListenToInterfaces(netlink.get()) || !WatchFolders(inotify.get(), watched))
            return false;
        FollowConfiguration(inotify.get(), watched);
        return true;
    }
};

int Loop(const Options &options, Watchers &w) {
    Changes pending;
    Burst burst;
    for (;;) {
        pollfd fds[] = {{w.signals.get(), POLLIN, 0},
                        {w.inotify.get(), POLLIN, 0},
                        {w.netlink.get(), POLLIN, 0}};
        int ready = ::poll(fds, std::size(fds), burst.Timeout());
        if (ready < 0) {
            if (errno == EINTR) continue;
            Say("watch: poll: %s", std::strerror(errno));
            return kExitFailed;
        }
        // Taken before the signals: a SIGHUP alone begins a burst too.
        bool before = pending.Any();
        if ((fds[0].revents & POLLIN) && EndAsked(w.signals.get(), pending)) return kExitOk;
        if (fds[1].revents & POLLIN) {
            DrainInotify(w.inotify.get(), w.watched, pending);
            if (pending.configuration) FollowConfiguration(w.inotify.get(), w.watched);
        }
        if (fds[2].revents & POLLIN) DrainNetlink(w.netlink.get(), pending);
        if (burst.Heard(before, pending.Any(), ready > 0)) {
            Refresh(options, pending, false);
            pending = {};
            burst.open = false;
        }
    }
}

}  // namespace

void NotifyReady() {
    const char *socket_path = std::getenv("NOTIFY_SOCKET");
    if (socket_path == nullptr || socket_path[0] == '\0') return;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::size_t length = std::strlen(socket_path);
    if (length >= sizeof address.sun_path || (socket_path[0] != '/' && socket_path[0] != '@'))
        return;
    std::memcpy(address.sun_path, socket_path, length);
    if (address.sun_path[0] == '@') address.sun_path[0] = '\0';  // abstract
    Fd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return;
    constexpr char kReady[] = "READY=1";
    ::sendto(fd.get(), kReady, sizeof kReady - 1, MSG_NOSIGNAL,
             reinterpret_cast<const sockaddr *>(&address),
             static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length));
}

int RunWatch(const Args &args) {
    Options options;
    if (std::optional<int> status = ReadOptions(args, options)) return *status;
    ::signal(SIGPIPE, SIG_IGN);
    Watchers watchers;
    if (!watchers.Ready()) return kExitFailed;
    Refresh(options, {}, true);
    NotifyReady();
    return Loop(options, watchers);
}

}  // namespace velkcli
