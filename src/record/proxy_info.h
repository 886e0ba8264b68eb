// The server record's texts in one reading, and the record's owner.
#ifndef VELKPROXY_RECORD_PROXY_INFO_H
#define VELKPROXY_RECORD_PROXY_INFO_H

#include <array>
#include <memory>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "velkproxy.h"

namespace velk::record {

// The server record's texts of `type` (PROXY_TYPE_HTTP or PROXY_TYPE_HTTPS)
// in `conf`, indexed by PROXY_INFO_HOST and PROXY_INFO_PORT.
std::array<std::string_view, 2> PickInfo(int type, std::string_view conf) noexcept;
// The same from the last value of the type's host and port keys (none for
// a missing key), found by a pass of the caller's.
std::array<std::string_view, 2> InfoFrom(int type,
                                         const std::optional<std::string_view> *found) noexcept;

// Fills a zeroed record of `type` (PROXY_TYPE_HTTP or PROXY_TYPE_HTTPS) with
// copies of those texts; kNoMemory as FillSetting.
Result FillInfo(VELK_PROXY_INFO &rec, int type, std::string_view conf) noexcept;

struct ProxyInfoDeleter {
    void operator()(VELK_PROXY_INFO *rec) const noexcept { VELKProxyInfoFree(rec); }
};
using UniqueProxyInfo = std::unique_ptr<VELK_PROXY_INFO, ProxyInfoDeleter>;

}  // namespace velk::record

#endif
