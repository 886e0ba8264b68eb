// Access lists and labels, as extended attributes: the library needs only
// the C library.
#include "conf/protection.h"

#include <sys/xattr.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace velk::conf {
namespace {

constexpr char kAccessList[] = "system.posix_acl_access";
constexpr const char *kLabels[] = {"security.selinux", "security.SMACK64"};

// The kernel's form of an access list: a version word, then one entry of
// tag, permissions and id per line of the list.
constexpr std::uint32_t kListVersion = 2;
constexpr std::size_t kHeader = 4;
constexpr std::size_t kEntry = 8;
constexpr std::uint16_t kTagOwner = 0x01;
constexpr std::uint16_t kTagOwningGroup = 0x04;
constexpr std::uint16_t kWrite = 0x02;

// An attribute that is simply not there, or not supported where it is.
bool Absent(int error) noexcept {
    return error == ENODATA || error == ENOTSUP || error == EOPNOTSUPP;
}

std::uint16_t Get16(const unsigned char *p) noexcept {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

void Put16(unsigned char *p, std::uint16_t v) noexcept {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

}  // namespace

Result CopyAccessList(const char *from, int to, ListCopy how, bool same_group) noexcept {
    // Large enough for hundreds of entries; a larger list is not copied.
    unsigned char list[4096];
    ssize_t n = ::getxattr(from, kAccessList, list, sizeof list);
    if (n < 0) return Absent(errno) ? Result::kOk : Result::kFailed;
    const auto size = static_cast<std::size_t>(n);
    if (size < kHeader || (size - kHeader) % kEntry != 0) return Result::kFailed;
    std::uint32_t version;
    std::memcpy(&version, list, sizeof version);
    if (version != kListVersion) return Result::kFailed;
    if (how == ListCopy::kReadOnly) {
        for (std::size_t off = kHeader; off < size; off += kEntry) {
            unsigned char *entry = list + off;
            std::uint16_t tag = Get16(entry);
            std::uint16_t perm = Get16(entry + 2);
            if (tag == kTagOwner) continue;
            perm = static_cast<std::uint16_t>(perm & ~kWrite);
            if (tag == kTagOwningGroup && !same_group) perm = 0;
            Put16(entry + 2, perm);
        }
    }
    return ::fsetxattr(to, kAccessList, list, size, 0) == 0 ? Result::kOk : Result::kFailed;
}

Result CopySecurityLabel(const char *from, int to) noexcept {
    for (const char *name : kLabels) {
        char label[256], current[256];
        ssize_t n = ::getxattr(from, name, label, sizeof label);
        if (n < 0) {
            if (Absent(errno)) continue;
            return Result::kFailed;
        }
        // Often the label is already the same; setting it may need a right
        // that the saver lacks.
        ssize_t m = ::fgetxattr(to, name, current, sizeof current);
        if (m == n && std::memcmp(label, current, static_cast<std::size_t>(n)) == 0) continue;
        if (::fsetxattr(to, name, label, static_cast<std::size_t>(n), 0) != 0)
            return Result::kFailed;
    }
    return Result::kOk;
}

}  // namespace velk::conf
