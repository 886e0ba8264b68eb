// SPDX-License-Identifier: MIT
// Saving a proxy server record under a proxy type.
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

const record::SaveLog record::kInfoSaveLog = {__FILE_NAME__, logline::kInfoWriteFailed,
                                              logline::kInfoRenameFailed,
                                              logline::kInfoRefreshFailed};

extern "C" VELKPROXY_API int VELKProxyInfoApply(int type, VELK_PROXY_INFO *rec) noexcept {
    const CallScope call;
    // Refused before anything is read or written.
    if (rec == nullptr || !record::IsInfoType(type)) return FailWith(PROXY_ERR_PARAM);
    // Only this type's keys are the save's own; the other types' lines are
    // carried over like any other.
    const auto &keys = record::kInfoKeys[type];
    std::array<record::OwnLine, record::kInfoTextCount> own;
    for (std::size_t i = 0; i < own.size(); ++i) {
        const char *value = rec->*keys[i].field;
        if (value == nullptr) return FailWith(PROXY_ERR_PARAM);
        own[i] = {keys[i].key, value};
    }
    return ZeroOrMinusOne(
        NoteResult(record::Save(own, record::kInfoSaveLog), PROXY_ERR_WRITE_DEVICE));
}
