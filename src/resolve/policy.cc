#include "resolve/policy.h"

namespace velk::resolve {

Result Policy::Load() noexcept {
    if (reading_.Read() != Result::kOk) return Result::kNoMemory;
    values_ = record::PickQueries(reading_.View());
    return Result::kOk;
}

}  // namespace velk::resolve
