// SPDX-License-Identifier: MIT
#include "conf/unread.h"

#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "base/call_status.h"
#include "base/names.h"
#include "conf/cache_keep.h"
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

// No entry at all at the configuration's path, not even a link: the
// defaults are its values.
bool NoConfiguration() noexcept {
    struct stat st;
    return ::lstat(kConfPath, &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

}  // namespace

Result ReadAnswer(ConfText &text, bool &unread, CacheKeep *keep) noexcept {
    unread = false;
    Result read = ReadCache(text, keep);
    if (read == Result::kNoMemory) {
        if (keep != nullptr) keep->Forget();
        return read;
    }
    if (read == Result::kOk && AnyEntry(text.View())) return Result::kOk;
    // An empty cache, a marked one that sent us to a file with nothing in
    // it, or none at all: the file itself is asked, and the answer rests on
    // what lies there.
    if (keep != nullptr) keep->WatchConfiguration();
    if (NoConfiguration()) {
        text = ConfText{};
        return Result::kOk;
    }
    ConfText file;
    switch (ReadRegularConfiguration(file)) {
        case Result::kOk:
            text = std::move(file);
            return Result::kOk;
        case Result::kNoMemory:
            if (keep != nullptr) keep->Forget();
            return Result::kNoMemory;
        default:
            break;
    }
    // Each call notes the status, so none is kept.
    if (keep != nullptr) keep->Forget();
    text = ConfText{};
    unread = true;
    NoteStatus(PROXY_ERR_CONF_UNREAD);
    return Result::kOk;
}

}  // namespace velk::conf
