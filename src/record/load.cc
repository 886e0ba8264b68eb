#include "record/load.h"

#include "base/result.h"

namespace velk::record {

bool Reading::Read() noexcept {
    return conf::ReadCache(text_) != Result::kNoMemory;
}

}  // namespace velk::record
