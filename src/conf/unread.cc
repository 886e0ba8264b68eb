// SPDX-License-Identifier: MIT
#include "conf/unread.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/call_status.h"
#include "base/names.h"
#include "base/owners.h"
#include "conf/entries.h"

namespace velk::conf {
namespace {

bool AnyEntry(std::string_view text) noexcept {
    bool any = false;
    ForEachEntry(text, [&](std::string_view, std::string_view) {
        any = true;
        return false;
    });
    return any;
}

// What lies at the configuration's path holds values that a reading with
// no entry missed.  Missing is no configuration; another special file than
// a directory reads as nothing, as the reader takes it.
bool ConfigurationHoldsMore() noexcept {
    UniqueFd fd(::open(kConfPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return errno != ENOENT && errno != ENOTDIR;
    struct stat st;
    if (::fstat(fd.Get(), &st) != 0 || S_ISDIR(st.st_mode)) return true;
    if (!S_ISREG(st.st_mode) || st.st_size == 0) return false;
    ConfText text;
    // Not knowing is not knowing that nothing was missed.
    if (ReadConfiguration(text) != Result::kOk) return true;
    return AnyEntry(text.View());
}

// Nothing at the configuration's path: the defaults are its values.  Asked
// without a descriptor, which a failed read may have lacked.
bool NoConfiguration() noexcept {
    struct stat st;
    return ::stat(kConfPath, &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

}  // namespace

bool NoteUnread(Result read, const ConfText &text) noexcept {
    if (read == Result::kNoMemory) return false;
    if (read == Result::kOk && (AnyEntry(text.View()) || !ConfigurationHoldsMore())) return false;
    if (read != Result::kOk && NoConfiguration()) return false;
    NoteStatus(PROXY_ERR_CONF_UNREAD);
    return true;
}

}  // namespace velk::conf
