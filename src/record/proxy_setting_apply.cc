// Saving the proxy policy record.
#include <array>

#include "internal/names.h"
#include "record/keys.h"
#include "record/save.h"
#include "velkproxy.h"

using namespace velk;
using record::kSettingSwitches;
using record::kSettingTexts;

extern "C" VELKPROXY_API int VELKProxySettingApply(VELK_PROXY_SETTING *rec) noexcept {
    if (rec == nullptr) return -1;
    // The texts first, then the switches; any non-zero switch is on.
    auto on = [rec](std::size_t i) {
        return rec->*kSettingSwitches[i].field != 0 ? record::kOn : record::kOff;
    };
    const std::array<record::OwnLine, 6> own = {{
        {kSettingTexts[0].key, rec->*kSettingTexts[0].field},
        {kSettingTexts[1].key, rec->*kSettingTexts[1].field},
        {kSettingSwitches[0].key, on(0)},
        {kSettingSwitches[1].key, on(1)},
        {kSettingSwitches[2].key, on(2)},
        {kSettingSwitches[3].key, on(3)},
    }};
    return record::Save(own, {__FILE_NAME__, logline::kSettingWriteFailed,
                              logline::kSettingRenameFailed, logline::kSettingRefreshFailed});
}
