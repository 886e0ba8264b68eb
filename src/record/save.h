// SPDX-License-Identifier: MIT
// The one save procedure behind VELKProxyInfoApply and VELKProxySettingApply.
#ifndef VELKPROXY_RECORD_SAVE_H
#define VELKPROXY_RECORD_SAVE_H

#include <span>
#include <string_view>

#include "base/result.h"
#include "conf/entries.h"

namespace velk::record {

// One line that a save writes from its record.
struct OwnLine {
    std::string_view key;
    std::string_view value;
};

// Where a save's log lines say they come from: the apply file's name and its
// three fixed line numbers.
struct SaveLog {
    const char *file;
    int write_failed;
    int rename_failed;
    int refresh_failed;
};

// The log identities of the two records' saves.
extern const SaveLog kInfoSaveLog;
extern const SaveLog kSettingSaveLog;

// Makes a save's own lines from the text of the file that it replaces, read
// under the saves' lock; the lines may view that text.  Empty when the save
// is refused.
struct OwnSource {
    std::span<const OwnLine> (*make)(void *context, std::string_view current) noexcept;
    void *context;
};

// The lines of a save in the order it writes them: f(key, value, carried)
// for each own line, then for each line of `current` whose key is none of
// theirs, in file order, with `carried` set; stops when f answers false, and
// then answers false itself.
template <class F>
bool ForEachSavedLine(std::span<const OwnLine> own, std::string_view current, F &&f) {
    for (const OwnLine &line : own)
        if (!f(line.key, line.value, false)) return false;
    bool ok = true;
    conf::ForEachEntry(current, [&](std::string_view key, std::string_view value) {
        for (const OwnLine &line : own)
            if (key == line.key) return true;
        ok = f(key, value, true);
        return ok;
    });
    return ok;
}

// Rewrites /etc/proxy.conf: the own lines first, in their order, then every
// line of the configuration as it is now whose key is none of theirs, in
// file order; then the cache follows.  A value with a line feed refuses the
// save.  kOk, or kFailed on any failure (logged as `log` says where the
// procedure has a log line).
Result Save(OwnSource source, const SaveLog &log) noexcept;
// The same with lines fixed before the configuration is read.
Result Save(std::span<const OwnLine> own, const SaveLog &log) noexcept;

}  // namespace velk::record

#endif
