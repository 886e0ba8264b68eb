// SPDX-License-Identifier: MIT
// protect: the configuration readable by root and the group of its readers
// alone, and who else may read it.
#include "config/protect.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "cli/fd_and_records.h"
#include "cli/output.h"
#include "cli/reads.h"
#include "cli/verbs.h"

namespace velkcli {
namespace {

constexpr char kAclName[] = "system.posix_acl_access";
constexpr mode_t kProtectedMode = 0640;

std::optional<gid_t> ReadersGid() {
    const struct group *group = ::getgrnam(kReadersGroup);
    if (group == nullptr) return std::nullopt;
    return group->gr_gid;
}

// The kernel's form of an access list: a version word, then entries of a
// 16-bit tag, 16-bit permissions and a 32-bit id, little-endian.
struct AclEntry {
    std::uint16_t tag;
    std::uint16_t perm;
    std::uint32_t id;
};
constexpr std::uint16_t kAclUser = 0x02, kAclGroupObj = 0x04, kAclGroup = 0x08, kAclMask = 0x10;
constexpr std::uint16_t kAclRead = 4;

std::uint32_t Little(const unsigned char *p, int bytes) {
    std::uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = value << 8 | p[i];
    return value;
}

// Whether the named entries of the list grant reading to anyone but root,
// the file's group and `readers`.  An unreadable list counts as granting.
bool AclExposes(int fd, std::optional<gid_t> readers) {
    unsigned char buf[4096];
    ssize_t size = ::fgetxattr(fd, kAclName, buf, sizeof buf);
    if (size < 0) return !(errno == ENODATA || errno == ENOTSUP);
    if (size < 4 || (size - 4) % 8 != 0) return true;
    std::uint16_t mask = 07;
    bool exposed = false;
    for (ssize_t at = 4; at < size; at += 8) {
        AclEntry e{static_cast<std::uint16_t>(Little(buf + at, 2)),
                   static_cast<std::uint16_t>(Little(buf + at + 2, 2)), Little(buf + at + 4, 4)};
        if (e.tag == kAclMask) mask = e.perm;
        if ((e.perm & kAclRead) == 0 || e.id == 0) continue;
        if (e.tag == kAclUser || (e.tag == kAclGroup && (!readers || e.id != *readers)))
            exposed = true;
    }
    return exposed && (mask & kAclRead) != 0;
}

bool Fail(const std::string &what) {
    Say("protect: %s", what.c_str());
    return false;
}

bool Protect(gid_t readers) {
    // A link is not followed: what it names may be another file than the
    // one the administrator means.
    int fd = ::open(kConfigurationPath, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT)
        fd = ::open(kConfigurationPath, O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == ELOOP)
            return Fail(std::string(kConfigurationPath) +
                        " is a symbolic link; protect the file that it names");
        return Fail(std::string("cannot open ") + kConfigurationPath + ": " + std::strerror(errno));
    }
    Fd owner(fd);
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return Fail(std::string("cannot examine ") + kConfigurationPath + ": " +
                    std::strerror(errno));
    if (!S_ISREG(st.st_mode))
        return Fail(std::string(kConfigurationPath) + " is not a regular file");
    // A second name may be another file the administrator never meant to
    // hand to the group (a key, a password file).
    if (st.st_nlink > 1)
        return Fail(std::string(kConfigurationPath) +
                    " has more than one link; protect a copy of it instead");
    // Narrowed first, so that no step grants the new group more than
    // reading: chown to it while the mode still gave the group writing
    // would.
    bool done = ::fchmod(fd, 0600) == 0 &&
                (::fremovexattr(fd, kAclName) == 0 || errno == ENODATA || errno == ENOTSUP) &&
                ::fchown(fd, 0, readers) == 0 && ::fchmod(fd, kProtectedMode) == 0;
    if (!done)
        return Fail(std::string("cannot make ") + kConfigurationPath + " root:" + kReadersGroup +
                    " 0640: " + std::strerror(errno));
    return true;
}

int RunProtect(const Args &) {
    std::optional<gid_t> readers = ReadersGid();
    if (!readers) {
        Say("protect: there is no group %s (the velkproxy packages make it); nothing changed",
            kReadersGroup);
        return kExitFailed;
    }
    if (!Protect(*readers)) return kExitFailed;
    // The cache takes the owner, group, mode and access list of the file.
    int status = ConfCacheUpdate();
    if (status != PROXY_ERR_NONE) {
        Say("protect: %s is protected, but the cache could not be rebuilt: %s", kConfigurationPath,
            VELKProxyStrError(status));
        return kExitFailed;
    }
    return kExitOk;
}

}  // namespace

bool ConfigurationExposed() {
    int fd = ::open(kConfigurationPath, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    Fd owner(fd);
    struct stat st;
    if (::fstat(fd, &st) != 0) return true;
    std::optional<gid_t> readers = ReadersGid();
    bool group_is_readers = st.st_gid == 0 || (readers && st.st_gid == *readers);
    return (st.st_uid != 0 && (st.st_mode & S_IRUSR) != 0) || (st.st_mode & S_IROTH) != 0 ||
           (!group_is_readers && (st.st_mode & S_IRGRP) != 0) || AclExposes(fd, readers);
}

const Verb kProtectVerb = {
    "protect",
    "protect",
    "Makes /etc/proxy.conf owner root, group velkproxy, mode 0640, without any\n"
    "other access list entry, and rebuilds the cache, which follows: the\n"
    "password is then read by root and the group's members alone, and so is\n"
    "the decision.  An empty file is made when there is none; nothing else is\n"
    "created.  Without the group, or on a link, a file with more than one link\n"
    "or anything but a regular file, it changes nothing and exits with status\n"
    "1.\n",
    {},
    Operands::kNone,
    false,
    RunProtect,
};

}  // namespace velkcli
