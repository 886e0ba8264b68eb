#include "record/load.h"

#include "base/result.h"

namespace velk::record {

Result Reading::Read() noexcept {
    return conf::ReadCache(text_) == Result::kNoMemory ? Result::kNoMemory : Result::kOk;
}

}  // namespace velk::record
