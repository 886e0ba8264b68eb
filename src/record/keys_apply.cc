// SPDX-License-Identifier: MIT
// VELKProxyKeysApply: some keys of the records changed in one save, under
// the saves' lock.
#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "base/call_status.h"
#include "base/result.h"
#include "base/text.h"
#include "record/keys.h"
#include "record/keys_merge.h"
#include "record/proxy_info.h"
#include "record/proxy_setting.h"
#include "record/save.h"
#include "record/value_rules.h"
#include "velkproxy.h"

using namespace velk;

extern "C" VELKPROXY_API int VELKProxyKeysApply(const char *const *keys, const char *const *values,
                                                int count) noexcept {
    const CallScope call;
    if (keys == nullptr || values == nullptr || count <= 0) return FailWith(PROXY_ERR_PARAM);
    record::Changes changes;
    // A line feed is refused before anything is read, as by the records' saves.
    for (int i = 0; i < count; ++i)
        if (keys[i] == nullptr || values[i] == nullptr ||
            record::LineProblem(values[i]) != nullptr || !record::Take(changes, keys[i], values[i]))
            return FailWith(PROXY_ERR_PARAM);
    // One save, one rename: its log lines are the policy save's when it
    // changes the policy or the queries' keys, the server save's otherwise.
    const record::SaveLog &log =
        changes.setting_touched || std::any_of(changes.query.begin(), changes.query.end(),
                                               [](const auto &q) { return q.has_value(); })
            ? record::kSettingSaveLog
            : record::kInfoSaveLog;
    return ZeroOrMinusOne(NoteResult(record::Save(record::OwnSource{record::Lines, &changes}, log),
                                     PROXY_ERR_WRITE_DEVICE));
}
