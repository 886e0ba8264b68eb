// Filling records from a reading of the configuration that the caller has
// already made, so that several records can share one reading.
#ifndef VELKPROXY_RECORD_LOAD_H
#define VELKPROXY_RECORD_LOAD_H

#include <string_view>

#include "velkproxy.h"

namespace velk::record {

// Fill a zeroed record from the configuration text `conf` (the cache's
// bytes; empty for a failed read, which gives the defaults).  false when a
// text copy cannot be allocated: texts copied so far stay in the record, and
// the caller releases it.
bool FillSetting(VELK_PROXY_SETTING &rec, std::string_view conf) noexcept;
// `type` must be PROXY_TYPE_HTTP or PROXY_TYPE_HTTPS.
bool FillInfo(VELK_PROXY_INFO &rec, int type, std::string_view conf) noexcept;

}  // namespace velk::record

#endif
