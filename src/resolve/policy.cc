#include "resolve/policy.h"

#include "record/proxy_info.h"

namespace velk::resolve {

Result Policy::Load() noexcept {
    if (reading_.Read() != Result::kOk) return Result::kNoMemory;
    setting_ = record::PickSetting(reading_.View());
    query_ = record::PickQuery(reading_.View());
    return Result::kOk;
}

std::array<std::string_view, record::kInfoTextCount> Policy::Server(int type) const noexcept {
    return record::PickInfo(type, reading_.View());
}

}  // namespace velk::resolve
