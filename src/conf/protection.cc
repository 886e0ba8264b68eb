// SPDX-License-Identifier: MIT
// Access lists and labels, as extended attributes: the library needs only
// the C library.
#include "conf/protection.h"

#include <sys/xattr.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/owners.h"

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

// One attribute's value of any size that the system allows.  Most fit the
// caller's buffer; a larger one gets a buffer of its own in `large`.
class Attribute {
public:
    // The value's size, or -1 with errno set.
    ssize_t Read(const char *path, const char *name) noexcept {
        data_ = small_;
        ssize_t n = ::getxattr(path, name, small_, sizeof small_);
        // The value may grow between asking its size and reading it.
        for (int attempt = 0; n < 0 && errno == ERANGE && attempt < 4; ++attempt) {
            n = ::getxattr(path, name, nullptr, 0);
            if (n < 0) return n;
            large_.reset(
                static_cast<unsigned char *>(std::malloc(static_cast<std::size_t>(n) + 1)));
            if (!large_) return errno = ENOMEM, -1;
            data_ = large_.get();
            n = ::getxattr(path, name, data_, static_cast<std::size_t>(n) + 1);
        }
        return n;
    }
    // The same from a descriptor, for comparing: a value that does not fit
    // is not the same as one that does.
    ssize_t ReadFd(int fd, const char *name, std::size_t at_most) noexcept {
        if (at_most > sizeof small_) {
            large_.reset(static_cast<unsigned char *>(std::malloc(at_most)));
            if (!large_) return errno = ENOMEM, -1;
            data_ = large_.get();
        } else {
            data_ = small_;
        }
        return ::fgetxattr(fd, name, data_, at_most);
    }
    unsigned char *Data() noexcept { return data_; }

private:
    unsigned char small_[4096];
    MallocPtr<unsigned char> large_;
    unsigned char *data_ = small_;
};

}  // namespace

Result CopyAccessList(const char *from, int to, ListCopy how, bool same_group) noexcept {
    Attribute attribute;
    ssize_t n = attribute.Read(from, kAccessList);
    if (n < 0) return Absent(errno) ? Result::kOk : Result::kFailed;
    unsigned char *list = attribute.Data();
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
        Attribute label, current;
        ssize_t n = label.Read(from, name);
        if (n < 0) {
            if (Absent(errno)) continue;
            return Result::kFailed;
        }
        const auto size = static_cast<std::size_t>(n);
        // Often the label is already the same; setting it may need a right
        // that the saver lacks.
        ssize_t m = current.ReadFd(to, name, size);
        if (m == n && std::memcmp(label.Data(), current.Data(), size) == 0) continue;
        if (::fsetxattr(to, name, label.Data(), size, 0) != 0) return Result::kFailed;
    }
    return Result::kOk;
}

}  // namespace velk::conf
