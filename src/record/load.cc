/*
 * Reads the configuration text and picks from it the keys that only queries read, reporting only
 * exhausted memory as failure.
 */
#include "record/load.h"

#include <array>
#include <string_view>

#include "base/result.h"
#include "record/keys.h"

namespace velk::record {

Result Reading::Read() noexcept {
    return conf::ReadCache(text_) == Result::kNoMemory ? Result::kNoMemory : Result::kOk;
}

std::array<std::string_view, kQueryCount> PickQuery(std::string_view conf) noexcept {
    return PickTexts(conf, kQueryKeys);
}

}  // namespace velk::record
