// SPDX-License-Identifier: MIT
// One of watch's files written: with its owner and mode, whole or not at
// all, and only when its text or its access changed.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "cli/fd_and_records.h"
#include "config/protect.h"
#include "watch/safe_folder.h"
#include "watch/watch.h"

namespace velkcli {

std::optional<std::string> ReadWhole(const std::string &path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (fd.get() < 0) return std::nullopt;
    std::string text;
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n == 0) return text;
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        text.append(buf, static_cast<std::size_t>(n));
    }
}

std::string Folder(const std::string &path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string &path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

Access AccessOf(Kind kind) {
    if (kind != Kind::kCredentialEnv) return {static_cast<gid_t>(-1), 0644};
    if (const struct group *g = ::getgrnam(kReadersGroup)) return {g->gr_gid, 0640};
    return {0, 0600};
}

bool AlreadyHolds(const std::string &path, const std::string &text, const Access &access) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if ((st.st_mode & 07777) != access.mode || st.st_uid != ::geteuid()) return false;
    if (access.group != static_cast<gid_t>(-1) && st.st_gid != access.group) return false;
    std::optional<std::string> now = ReadWhole(path);
    return now && *now == text;
}

// Replaces `path` by a file holding `text`, through a new file beside it and
// a rename, so that a reader sees the old file or the new one, never a part.
// The new file is private until its group and mode are set.  Only into a
// folder that no other user can change, through its descriptor: a folder
// swapped for a link meanwhile never redirects the write.
bool WriteAtomically(const std::string &path, const std::string &text, const Access &access,
                     std::string &error) {
    std::string why;
    Fd dir(OpenSafeFolder(Folder(path), why));
    if (dir.get() < 0) {
        error = path + ": not written: " + why;
        return false;
    }
    if (ReplaceInFolder(dir.get(), BaseName(path), text, access.group, access.mode, why))
        return true;
    error = path + ": " + why;
    return false;
}

}  // namespace velkcli
