// SPDX-License-Identifier: MIT
// watch's inotify: the folders of the configuration and of /etc/hosts, so
// that a file replaced by a rename is seen as well as one written in place,
// and a missing one as soon as it comes back.
#include <limits.h>
#include <sys/inotify.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "cli/output.h"
#include "cli/reads.h"
#include "watch/watch.h"

namespace velkcli {

bool WatchFolders(int inotify, std::vector<Watched> &out) {
    // The folders, not the files: a file replaced by a rename, removed or
    // not yet there is still seen.
    constexpr std::uint32_t kFolderEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM |
                                            IN_CREATE | IN_DELETE | IN_ATTRIB | IN_ONLYDIR;
    for (auto [path, flag] : {std::pair{kConfigurationPath, &Changes::configuration},
                              std::pair{kHostsPath, &Changes::hosts}}) {
        std::string folder = Folder(path);
        int wd = ::inotify_add_watch(inotify, folder.c_str(), kFolderEvents);
        if (wd < 0) {
            Say("watch: cannot watch %s: %s", folder.c_str(), std::strerror(errno));
            return false;
        }
        out.push_back({wd, BaseName(path), flag});
    }
    return true;
}

void DrainInotify(int fd, const std::vector<Watched> &watched, Changes &changes) {
    alignas(inotify_event) char buf[4096 + NAME_MAX + 1];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        for (char *at = buf; at < buf + n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(at);
            at += sizeof *event + event->len;
            bool all =
                (event->mask & (IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) != 0;
            for (const Watched &w : watched) {
                if (all || (event->wd == w.folder && event->len > 0 && w.name == event->name))
                    changes.*w.flag = true;
            }
        }
    }
}

}  // namespace velkcli
