// Filling records from a reading of the configuration that the caller has
// already made, so that several records can share one reading.
#ifndef VELKPROXY_RECORD_LOAD_H
#define VELKPROXY_RECORD_LOAD_H

#include <array>
#include <string_view>

#include "conf/conf_reader.h"
#include "velkproxy.h"

namespace velk::record {

// Reads the configuration for record loads.  A read that failed has logged
// its line and leaves `text` empty, which gives the defaults.  False only
// when memory runs out: the file's content is then unknown, and a load
// gives no record rather than defaults that may contradict it.
inline bool ReadForLoads(conf::ConfText &text) noexcept {
    return conf::ReadCache(text) != conf::ReadStatus::kNoMemory;
}

// The policy record's values in one reading `conf` (the cache's bytes; empty
// for a failed read), its texts viewing those bytes.
struct SettingValues {
    std::array<int, 4> switches{};               // 0 or 1, by switch selector
    std::array<std::string_view, 2> texts = {};  // by text selector
};
SettingValues PickSetting(std::string_view conf) noexcept;

// The server record's texts of `type` (PROXY_TYPE_HTTP or PROXY_TYPE_HTTPS)
// in `conf`, indexed by PROXY_INFO_HOST and PROXY_INFO_PORT.
std::array<std::string_view, 2> PickInfo(int type, std::string_view conf) noexcept;

// Fill a zeroed record with copies of those values.  false when a text copy
// cannot be allocated: texts copied so far stay in the record, and the
// caller releases it.
bool FillSetting(VELK_PROXY_SETTING &rec, std::string_view conf) noexcept;
// `type` must be PROXY_TYPE_HTTP or PROXY_TYPE_HTTPS.
bool FillInfo(VELK_PROXY_INFO &rec, int type, std::string_view conf) noexcept;

}  // namespace velk::record

#endif
