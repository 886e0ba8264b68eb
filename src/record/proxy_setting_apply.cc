// SPDX-License-Identifier: MIT
// Saving the proxy policy record.
// Keep this file's name: it is part of the log lines that it sends
// (__FILE_NAME__), which other programs match.
#include <array>
#include <cstddef>

#include "base/call_status.h"
#include "base/names.h"
#include "base/result.h"
#include "record/keys.h"
#include "record/save.h"
#include "velkproxy.h"

using namespace velk;

const record::SaveLog record::kSettingSaveLog = {__FILE_NAME__, logline::kSettingWriteFailed,
                                                 logline::kSettingRenameFailed,
                                                 logline::kSettingRefreshFailed};

extern "C" VELKPROXY_API int VELKProxySettingApply(VELK_PROXY_SETTING *rec) noexcept {
    const CallScope call;
    if (rec == nullptr) return FailWith(PROXY_ERR_PARAM);
    // In the rows' order; any non-zero switch is on.
    std::array<record::OwnLine, std::size(record::kSettingKeys)> own;
    for (std::size_t i = 0; i < own.size(); ++i) {
        const record::SettingKey &row = record::kSettingKeys[i];
        own[i].key = row.key;
        if (row.flag != nullptr) {
            own[i].value = rec->*row.flag != 0 ? record::kOn : record::kOff;
        } else {
            if (rec->*row.text == nullptr) return FailWith(PROXY_ERR_PARAM);
            own[i].value = rec->*row.text;
        }
    }
    return ZeroOrMinusOne(
        NoteResult(record::Save(own, record::kSettingSaveLog), PROXY_ERR_WRITE_DEVICE));
}
