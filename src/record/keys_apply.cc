// SPDX-License-Identifier: MIT
// Some keys of the records changed in one save, under the saves' lock.
// VELKProxyKeysApply checks the values by the value rules first
// (resolve/value_check.cc).
#include "record/keys_apply.h"

#include <algorithm>

#include "base/call_status.h"
#include "base/result.h"
#include "record/keys_merge.h"
#include "record/save.h"
#include "record/value_rules.h"
#include "velkproxy.h"

namespace velk::record {

int ApplyKeys(const char *const *keys, const char *const *values, int count) noexcept {
    Changes changes;
    // Refused before anything is read, as by the records' saves.
    for (int i = 0; i < count; ++i)
        if (LineProblem(values[i]) != nullptr || !Take(changes, keys[i], values[i]))
            return FailWith(PROXY_ERR_PARAM);
    // One save, one rename: its log lines are the policy save's when it
    // changes the policy or the queries' keys, the server save's otherwise.
    const SaveLog &log =
        changes.setting_touched || std::any_of(changes.query.begin(), changes.query.end(),
                                               [](const auto &q) { return q.has_value(); })
            ? kSettingSaveLog
            : kInfoSaveLog;
    return ZeroOrMinusOne(
        NoteResult(Save(OwnSource{Lines, &changes}, log), PROXY_ERR_WRITE_DEVICE));
}

}  // namespace velk::record
