// The one save procedure behind VELKProxyInfoApply and VELKProxySettingApply.
#ifndef VELKPROXY_RECORD_SAVE_H
#define VELKPROXY_RECORD_SAVE_H

#include <span>

#include "base/result.h"

namespace velk::record {

// One line that a save writes from its record.
struct OwnLine {
    const char *key;
    const char *value;  // the record's text; a missing one refuses the save
};

// Where a save's log lines say they come from: the apply file's name and its
// three fixed line numbers.
struct SaveLog {
    const char *file;
    int write_failed;
    int rename_failed;
    int refresh_failed;
};

// Rewrites /etc/proxy.conf: `own` first, in its order, then every line of
// the configuration as it is now whose key is none of `own`'s keys, in file
// order; then the cache follows.  kOk, or kFailed on any failure (logged as
// `log` says where the procedure has a log line).
Result Save(std::span<const OwnLine> own, const SaveLog &log) noexcept;

}  // namespace velk::record

#endif
