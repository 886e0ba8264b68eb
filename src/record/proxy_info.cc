// The proxy server record: host and port of the HTTP or of the HTTPS proxy.
#include <array>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "conf/conf_reader.h"
#include "internal/owners.h"
#include "internal/text.h"
#include "record/keys.h"
#include "record/load.h"
#include "velkproxy.h"

namespace velk::record {
namespace {

bool IsText(int which) noexcept {
    return which >= 0 && which < static_cast<int>(kInfoFields.size());
}

}  // namespace

bool FillInfo(VELK_PROXY_INFO &rec, int type, std::string_view conf) noexcept {
    const InfoKeys &keys = kInfoKeys[type];
    std::array<std::optional<std::string_view>, 2> texts;
    // Later lines overwrite earlier ones: the last occurrence of a key wins.
    // The other type's keys are no concern of this record.
    conf::ForEachEntry(conf, [&](std::string_view key, std::string_view value) {
        for (std::size_t i = 0; i < texts.size(); ++i)
            if (key == keys.texts[i].key) texts[i] = value;
        return true;
    });
    // The default port stands in for a missing key only; a present empty
    // port stays empty.
    const std::array<std::string_view, 2> missing = {std::string_view(), keys.default_port};
    for (std::size_t i = 0; i < texts.size(); ++i) {
        char *copy = DupText(texts[i].value_or(missing[i]));
        if (copy == nullptr) return false;
        rec.*keys.texts[i].field = copy;
    }
    return true;
}

}  // namespace velk::record

using namespace velk;
using velk::record::kInfoFields;

extern "C" VELKPROXY_API VELK_PROXY_INFO *VELKProxyInfoInit(int type) noexcept {
    // An unknown type is refused before the configuration is read.
    if (!record::IsInfoType(type)) return nullptr;
    UniqueProxyInfo rec(static_cast<VELK_PROXY_INFO *>(std::calloc(1, sizeof(VELK_PROXY_INFO))));
    if (!rec) return nullptr;
    conf::ConfText text;
    // A read that failed has logged its line, and the record gets the
    // defaults.  Out of memory the file's content is unknown: no record,
    // rather than defaults that may contradict it.
    if (conf::ReadCache(text) == conf::ReadStatus::kNoMemory) return nullptr;
    if (!record::FillInfo(*rec, type, text.View())) return nullptr;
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
    if (rec == nullptr || !record::IsText(which)) return nullptr;
    return rec->*kInfoFields[which];
}

extern "C" VELKPROXY_API int VELKProxyInfoAttrSet(VELK_PROXY_INFO *rec, int which,
                                                  const char *text) noexcept {
    if (rec == nullptr || text == nullptr || !record::IsText(which)) return -1;
    return ReplaceText(&(rec->*kInfoFields[which]), text);
}
