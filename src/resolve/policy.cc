#include "resolve/policy.h"

#include "record/proxy_info.h"

namespace velk::resolve {

bool Policy::Load() noexcept {
    if (!reading_.Read()) return false;
    setting_ = record::PickSetting(reading_.View());
    return true;
}

std::array<std::string_view, 2> Policy::Server(int type) const noexcept {
    return record::PickInfo(type, reading_.View());
}

}  // namespace velk::resolve
