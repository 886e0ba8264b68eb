// SPDX-License-Identifier: MIT
// watch's inotify: the folders of the configuration and of /etc/hosts, so
// that a file replaced by a rename is seen as well as one written in place,
// and a missing one as soon as it comes back; and each file itself, since
// a file bind-mounted over the path (as containers have /etc/hosts)
// changes nothing in its folder.
#include <limits.h>
#include <sys/inotify.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "cli/output.h"
#include "cli/reads.h"
#include "watch/watch.h"

namespace velkcli {

namespace {

// The folders, not the files: a file replaced by a rename, removed or not
// yet there is still seen.
constexpr std::uint32_t kFolderEvents =
    IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE | IN_ATTRIB | IN_ONLYDIR;

// The file's own watch, on whatever the path names now; the watch of a
// file that the path no longer names is dropped.
void ArmFile(int inotify, Watched &w) {
    constexpr std::uint32_t kFileEvents =
        IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
    if (w.path == nullptr) return;
    const int wd = ::inotify_add_watch(inotify, w.path, kFileEvents);
    if (w.file >= 0 && w.file != wd) ::inotify_rm_watch(inotify, w.file);
    w.file = wd;
}

}  // namespace

bool WatchFolder(int inotify, const char *who, const char *path, bool Changes::*flag, bool own,
                 std::vector<Watched> &out) {
    std::string folder = Folder(path);
    int wd = ::inotify_add_watch(inotify, folder.c_str(), kFolderEvents);
    if (wd < 0) {
        Say("%s: cannot watch %s: %s", who, folder.c_str(), std::strerror(errno));
        return false;
    }
    out.push_back({wd, BaseName(path), flag, false, own ? path : nullptr});
    ArmFile(inotify, out.back());
    return true;
}

bool WatchFolders(int inotify, std::vector<Watched> &out) {
    return WatchFolder(inotify, "watch", kConfigurationPath, &Changes::configuration, true, out) &&
           WatchFolder(inotify, "watch", kHostsPath, &Changes::hosts, true, out);
}

void FollowConfiguration(int inotify, std::vector<Watched> &watched) {
    char resolved[PATH_MAX];
    std::string target;
    if (::realpath(kConfigurationPath, resolved) != nullptr &&
        std::strcmp(resolved, kConfigurationPath) != 0)
        target = resolved;
    int wd =
        target.empty() ? -1 : ::inotify_add_watch(inotify, Folder(target).c_str(), kFolderEvents);
    // A folder watched for a path of its own, or for the new target, stays.
    for (const Watched &old : watched) {
        if (!old.followed) continue;
        bool kept = old.folder == wd;
        for (const Watched &w : watched) kept |= !w.followed && w.folder == old.folder;
        if (!kept) ::inotify_rm_watch(inotify, old.folder);
    }
    std::erase_if(watched, [](const Watched &w) { return w.followed; });
    if (wd >= 0) watched.push_back({wd, BaseName(target), &Changes::configuration, true});
}

void DrainInotify(int fd, std::vector<Watched> &watched, Changes &changes) {
    alignas(inotify_event) char buf[4096 + NAME_MAX + 1];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Watched again after every change: the path may name another
            // file.
            for (Watched &w : watched)
                if (changes.*w.flag) ArmFile(fd, w);
            return;
        }
        for (char *at = buf; at < buf + n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(at);
            at += sizeof *event + event->len;
            // A folder no longer followed says nothing of the others, nor a
            // file's own watch (its file alone).
            bool ours = false;
            for (const Watched &w : watched) ours |= event->wd == w.folder;
            bool all = (event->mask & IN_Q_OVERFLOW) != 0 ||
                       (ours && (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) != 0);
            for (const Watched &w : watched) {
                if (all || event->wd == w.file ||
                    (event->wd == w.folder && event->len > 0 && w.name == event->name))
                    changes.*w.flag = true;
            }
        }
    }
}

}  // namespace velkcli
