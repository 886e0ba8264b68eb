// Saving a proxy server record under a proxy type.
// Keep this file's name: it is part of the log lines that it sends
// (__FILE_NAME__), which other programs match.
#include <array>
#include <cstddef>

#include "base/names.h"
#include "base/result.h"
#include "record/keys.h"
#include "record/save.h"
#include "velkproxy.h"

using namespace velk;

extern "C" VELKPROXY_API int VELKProxyInfoApply(int type, VELK_PROXY_INFO *rec) noexcept {
    // Refused before anything is read or written.
    if (rec == nullptr || !record::IsInfoType(type)) return -1;
    // Only this type's keys are the save's own; the other types' lines are
    // carried over like any other.
    const auto &keys = record::kInfoKeys[type];
    std::array<record::OwnLine, record::kInfoTextCount> own;
    for (std::size_t i = 0; i < own.size(); ++i) own[i] = {keys[i].key, rec->*keys[i].field};
    return ZeroOrMinusOne(
        record::Save(own, {__FILE_NAME__, logline::kInfoWriteFailed, logline::kInfoRenameFailed,
                           logline::kInfoRefreshFailed}));
}
