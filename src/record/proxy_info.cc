// SPDX-License-Identifier: MIT
// The proxy server record: host and port of the HTTP or of the HTTPS proxy.
#include <array>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "record/proxy_info.h"

#include "base/call_status.h"
#include "base/result.h"
#include "base/text.h"
#include "conf/entries.h"
#include "record/keys.h"
#include "record/reading.h"
#include "velkproxy.h"

namespace velk::record {
namespace {

bool IsText(int which) noexcept {
    return which >= 0 && which < static_cast<int>(kInfoFields.size());
}

}  // namespace

std::array<std::string_view, kInfoTextCount> PickInfo(int type, std::string_view conf) noexcept {
    const auto &keys = kInfoKeys[type];
    std::string_view names[kInfoTextCount];
    for (std::size_t i = 0; i < kInfoTextCount; ++i) names[i] = keys[i].key;
    std::array<std::optional<std::string_view>, kInfoTextCount> found;
    // Later lines overwrite earlier ones: the last occurrence of a key wins.
    // The other types' keys are no concern of this record.
    conf::ForEachKnownEntry(conf, names,
                            [&](std::size_t i, std::string_view value) { found[i] = value; });
    return InfoFrom(type, found.data());
}

std::array<std::string_view, kInfoTextCount> InfoFrom(
    int type, const std::optional<std::string_view> *found) noexcept {
    const auto &keys = kInfoKeys[type];
    // The default port stands in for a missing key only; a present empty
    // port stays empty.
    std::array<std::string_view, kInfoTextCount> texts;
    for (std::size_t i = 0; i < texts.size(); ++i) texts[i] = found[i].value_or(keys[i].missing);
    return texts;
}

Result FillInfo(VELK_PROXY_INFO &rec, int type, std::string_view conf) noexcept {
    const auto texts = PickInfo(type, conf);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        char *copy = DupText(texts[i]);
        if (copy == nullptr) return Result::kNoMemory;
        rec.*kInfoKeys[type][i].field = copy;
    }
    return Result::kOk;
}

}  // namespace velk::record

using namespace velk;
using velk::record::kInfoFields;

extern "C" VELKPROXY_API VELK_PROXY_INFO *VELKProxyInfoInit(int type) noexcept {
    const CallScope call;
    // An unknown type is refused before the configuration is read.
    if (!record::IsInfoType(type)) return NullWith<VELK_PROXY_INFO>(PROXY_ERR_PARAM);
    record::UniqueProxyInfo rec(
        static_cast<VELK_PROXY_INFO *>(std::calloc(1, sizeof(VELK_PROXY_INFO))));
    if (!rec) return NullWith<VELK_PROXY_INFO>(PROXY_ERR_NO_STORAGE);
    record::Reading reading;
    if (reading.Read() != Result::kOk ||
        record::FillInfo(*rec, type, reading.View()) != Result::kOk)
        return NullWith<VELK_PROXY_INFO>(PROXY_ERR_NO_STORAGE);
    return rec.release();
}

extern "C" VELKPROXY_API int VELKProxyInfoFree(VELK_PROXY_INFO *rec) noexcept {
    if (rec == nullptr) return 0;
    for (auto field : kInfoFields) std::free(rec->*field);
    std::free(rec);
    return 0;
}

extern "C" VELKPROXY_API const char *VELKProxyInfoAttrGet(VELK_PROXY_INFO *rec,
                                                          int which) noexcept {
    const CallScope call;
    if (rec == nullptr || !record::IsText(which)) return NullWith<const char>(PROXY_ERR_PARAM);
    return rec->*kInfoFields[which];
}

extern "C" VELKPROXY_API int VELKProxyInfoAttrSet(VELK_PROXY_INFO *rec, int which,
                                                  const char *text) noexcept {
    const CallScope call;
    if (rec == nullptr || text == nullptr || !record::IsText(which))
        return FailWith(PROXY_ERR_PARAM);
    return ZeroOrMinusOne(
        NoteResult(ReplaceText(&(rec->*kInfoFields[which]), text), PROXY_ERR_NO_STORAGE));
}
