// SPDX-License-Identifier: MIT
// Saving a record: its own lines, then the configuration's other lines, into
// a temporary file that replaces /etc/proxy.conf in one rename.
#include "record/save.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

#include "base/log_status.h"
#include "base/names.h"
#include "base/owners.h"
#include "base/result.h"
#include "conf/cache_refresh.h"
#include "conf/entries.h"
#include "conf/protection.h"
#include "conf/proxy_internal_lib_conf.h"
#include "record/keys.h"
#include "record/save_lock.h"
#include "record/value_rules.h"
#include "velkproxy.h"

namespace velk::record {
namespace {

// Lines are gathered into writes of this size; the configuration is small.
constexpr std::size_t kWriteBuffer = 4096;

// Writes lines through a buffer of its own: no allocation, and a failed
// write is known at the line that needed it.
class LineWriter {
public:
    explicit LineWriter(int fd) noexcept : fd_(fd) {}

    bool Line(std::string_view key, std::string_view value) noexcept {
        return Put(key) && Put("=") && Put(value) && Put("\n");
    }

    bool Flush() noexcept {
        bool ok = WriteAll(buf_, used_);
        used_ = 0;
        return ok;
    }

private:
    bool Put(std::string_view text) noexcept {
        if (text.size() > sizeof buf_ - used_) {
            if (!Flush()) return false;
            if (text.size() >= sizeof buf_) return WriteAll(text.data(), text.size());
        }
        if (!text.empty()) std::memcpy(buf_ + used_, text.data(), text.size());
        used_ += text.size();
        return true;
    }

    bool WriteAll(const char *data, std::size_t size) noexcept {
        while (size > 0) {
            ssize_t n = ::write(fd_, data, size);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

    int fd_;
    std::size_t used_ = 0;
    char buf_[kWriteBuffer];
};

// Opens the temporary file.  A file left by an earlier save is removed
// rather than cut, so that whoever opened it then never sees this save's
// text.  When it is to replace a configuration, only its creator may read it
// until it gets that file's owner and mode; so is a new one that holds a
// password, until ProtectNew; any other new configuration gets what
// creation gives, never write access for group or others whatever the
// umask.  Anything else found there is opened as it is and never takes the
// configuration's place (Protect refuses it).
UniqueFd OpenTemp(bool replacing, bool secret) noexcept {
    struct stat st;
    if (::lstat(kConfNewPath, &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) &&
        ::unlink(kConfNewPath) != 0)
        return UniqueFd();
    return UniqueFd(::open(kConfNewPath,
                           O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                           replacing || secret ? 0600 : 0644));
}

// The readers' group, when this machine has it.
std::optional<gid_t> ReadersGroup() noexcept {
    long hint = ::sysconf(_SC_GETGR_R_SIZE_MAX);
    std::size_t size = hint > 0 ? static_cast<std::size_t>(hint) : 1024;
    for (;;) {
        MallocPtr<char> buf(static_cast<char *>(std::malloc(size)));
        if (!buf) return std::nullopt;
        struct group entry;
        struct group *found = nullptr;
        int error = ::getgrnam_r(kReadersGroup, &entry, buf.get(), size, &found);
        if (error == ERANGE && size < (1u << 20)) {
            size *= 2;
            continue;
        }
        if (error != 0 || found == nullptr) return std::nullopt;
        return found->gr_gid;
    }
}

bool HoldsPassword(std::span<const OwnLine> own) noexcept {
    for (const OwnLine &line : own)
        if (line.key == kPasswordKey && !line.value.empty()) return true;
    return false;
}

// A new configuration that holds a password is root's and the readers'
// group's (0640), or its creator's alone (0600) on a machine without the
// group, whatever the umask; one without keeps what creation gave.
bool ProtectNew(int fd, std::span<const OwnLine> own) noexcept {
    if (!HoldsPassword(own)) return true;
    if (std::optional<gid_t> group = ReadersGroup(); group && ::geteuid() == 0)
        return ::fchown(fd, 0, *group) == 0 && ::fchmod(fd, 0640) == 0;
    return ::fchmod(fd, 0600) == 0;
}

// Gives the new file the owner, mode, access list and label of the one it
// replaces, so that a save never widens who may read the password.
bool Protect(int fd, const struct stat *replaced, std::span<const OwnLine> own) noexcept {
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (replaced == nullptr) return ProtectNew(fd, own);
    if ((st.st_uid != replaced->st_uid || st.st_gid != replaced->st_gid) &&
        ::fchown(fd, replaced->st_uid, replaced->st_gid) != 0)
        return false;
    // After the owner: a change of owner drops the set-id bits.  The list
    // after the mode, which would otherwise change its mask.
    return ::fchmod(fd, replaced->st_mode & 07777) == 0 &&
           conf::CopyAccessList(kConfPath, fd, conf::ListCopy::kExact, true) == Result::kOk &&
           conf::CopySecurityLabel(kConfPath, fd) == Result::kOk;
}

// A line feed would end the line early and make the rest a key of its own:
// a user name could switch the proxy off.
bool Writable(std::span<const OwnLine> own) noexcept {
    for (const OwnLine &line : own)
        if (LineProblem(line.value) != nullptr) return false;
    return !own.empty();
}

void LogWriteFailure(const SaveLog &log, std::string_view key, std::string_view value) noexcept {
    if (key == kPasswordKey) value = {};
    LogStatusOfEntry(log.file, log.write_failed, VELKProxyStrError(PROXY_ERR_WRITE_DEVICE), key,
                     value);
}

// Writes the new text into the temporary file and makes it ready to take
// the configuration's place.
bool WriteTemp(std::span<const OwnLine> own, std::string_view current, const SaveLog &log,
               const struct stat *replaced) noexcept {
    UniqueFd temp = OpenTemp(replaced != nullptr, HoldsPassword(own));
    if (!temp) return false;
    LineWriter out(temp.Get());
    const bool ok = ForEachSavedLine(
        own, current, [&](std::string_view key, std::string_view value, bool carried) {
            if (out.Line(key, value)) return true;
            if (carried) LogWriteFailure(log, key, value);
            return false;
        });
    // The text must be on the disk before the rename makes it the
    // configuration: a power cut leaves the old file or the new one whole.
    return ok && out.Flush() && Protect(temp.Get(), replaced, own) && ::fsync(temp.Get()) == 0 &&
           temp.Close() == 0;
}

}  // namespace

Result Save(OwnSource source, const SaveLog &log) noexcept {
    // Held from the read of the configuration to the end of the cache
    // refresh: no save carries over a text that another is replacing, and a
    // change of some keys applies to the values that stand now.
    UniqueFd lock = LockSaves();
    if (!lock) {
        LogStatus(log.file, log.rename_failed, VELKProxyStrError(PROXY_ERR_WRITE_DEVICE));
        return Result::kFailed;
    }
    UniqueFd dir(::open(kConfDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return Result::kFailed;

    // The keys carried over are those of the file being replaced, hand edits
    // included, read from the file itself: nothing in /tmp can change them.
    // A configuration that cannot be read is never replaced by the record's
    // lines alone; the file is then unchanged, which the rename-failure line
    // says.
    conf::ConfText current;
    Result status = conf::ReadConfigurationWhole(current);
    if (status == Result::kNoMemory) return Result::kFailed;
    if (status != Result::kOk) {
        LogStatus(log.file, log.rename_failed, VELKProxyStrError(PROXY_ERR_READ_DEVICE));
        return Result::kFailed;
    }
    const std::span<const OwnLine> own = source.make(source.context, current.View());
    if (!Writable(own)) return Result::kFailed;

    struct stat replaced;
    bool replacing = ::stat(kConfPath, &replaced) == 0 && S_ISREG(replaced.st_mode);
    if (!WriteTemp(own, current.View(), log, replacing ? &replaced : nullptr))
        return Result::kFailed;

    // Readers keep the cache, but a save killed between the rename and the
    // refresh must not leave the old text trusted: marked, it sends readers
    // to the file until a refresh replaces it.
    conf::CacheMark mark = conf::MarkCache();
    if (::rename(kConfNewPath, kConfPath) != 0) {
        conf::UnmarkCache(mark);
        LogStatus(log.file, log.rename_failed, VELKProxyStrError(PROXY_ERR_WRITE_DEVICE));
        return Result::kFailed;
    }
    // From here on the new file is in place: only the refresh-failure line
    // may follow.
    Result result = Result::kOk;
    if (::fsync(dir.Get()) != 0) {
        LogStatus(log.file, log.refresh_failed, VELKProxyStrError(PROXY_ERR_WRITE_DEVICE));
        result = Result::kFailed;
    }
    status = conf::RefreshCache(conf::FailedCopy::kFails, nullptr);
    if (status != Result::kOk) {
        LogStatus(log.file, log.refresh_failed, VELKProxyStrError(StatusCode(status)));
        result = Result::kFailed;
    }
    return result;
}

namespace {

std::span<const OwnLine> FixedLines(void *context, std::string_view) noexcept {
    return *static_cast<std::span<const OwnLine> *>(context);
}

}  // namespace

Result Save(std::span<const OwnLine> own, const SaveLog &log) noexcept {
    // Refused before the lock is taken.
    if (!Writable(own)) return Result::kFailed;
    std::span<const OwnLine> lines = own;
    return Save(OwnSource{FixedLines, &lines}, log);
}

}  // namespace velk::record
