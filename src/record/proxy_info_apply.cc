// Saving a proxy server record under a proxy type.
#include <array>

#include "internal/names.h"
#include "record/keys.h"
#include "record/save.h"
#include "velkproxy.h"

using namespace velk;

extern "C" VELKPROXY_API int VELKProxyInfoApply(int type, VELK_PROXY_INFO *rec) noexcept {
    // Refused before anything is read or written.
    if (rec == nullptr || !record::IsInfoType(type)) return -1;
    // Only this type's two keys are the save's own; the other type's lines
    // are carried over like any other.
    const auto &texts = record::kInfoKeys[type].texts;
    const std::array<record::OwnLine, 2> own = {{
        {texts[0].key, rec->*texts[0].field},
        {texts[1].key, rec->*texts[1].field},
    }};
    return record::Save(own, {__FILE_NAME__, logline::kInfoWriteFailed, logline::kInfoRenameFailed,
                              logline::kInfoRefreshFailed});
}
