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
#include "watch/watch.h"

namespace velkcli {
namespace {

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

bool WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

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
// The new file is private until its group and mode are set.
bool WriteAtomically(const std::string &path, const std::string &text, const Access &access,
                     std::string &error) {
    std::string temp = Folder(path) + "/." + BaseName(path) + ".XXXXXX";
    int raw = ::mkostemp(temp.data(), O_CLOEXEC);
    if (raw < 0) {
        error = path + ": cannot create a new file beside it: " + std::strerror(errno);
        return false;
    }
    Fd fd(raw);
    const char *step = nullptr;
    if (access.group != static_cast<gid_t>(-1) &&
        ::fchown(fd.get(), ::geteuid(), access.group) != 0)
        step = "set its group";
    else if (::fchmod(fd.get(), access.mode) != 0)
        step = "set its mode";
    else if (!WriteAll(fd.get(), text))
        step = "write";
    else if (::fsync(fd.get()) != 0)
        step = "sync";
    else if (::rename(temp.c_str(), path.c_str()) != 0)
        step = "rename the new file over it";
    if (step == nullptr) return true;
    error = path + ": cannot " + step + ": " + std::strerror(errno);
    ::unlink(temp.c_str());
    return false;
}

}  // namespace velkcli
