// The queries' view of the configuration: one reading per call, from which
// every record that the call would load is answered, so that one call sees
// one version of the file and allocates nothing for records.
#ifndef VELKPROXY_RESOLVE_POLICY_H
#define VELKPROXY_RESOLVE_POLICY_H

#include <array>
#include <cstddef>
#include <string_view>

#include "base/result.h"
#include "record/keys.h"
#include "record/load.h"
#include "record/proxy_setting.h"

namespace velk::resolve {

class Policy {
public:
    // Reads the configuration as a record load does: kNoMemory when memory
    // runs out, else kOk; a failed read has logged its line and gives the
    // defaults.
    Result Load() noexcept;

    // A switch of the policy record, by selector, as a load gives it.
    bool On(int which) const noexcept { return setting_.switches[which] != 0; }
    // A text of the policy record, by selector.
    std::string_view Text(int which) const noexcept { return setting_.texts[which]; }
    // The server record of `type`, an IsInfoType.
    std::array<std::string_view, record::kInfoTextCount> Server(int type) const noexcept;
    // A key that only the queries read.
    std::string_view Query(record::QueryText which) const noexcept {
        return query_[static_cast<std::size_t>(which)];
    }

private:
    record::Reading reading_;
    record::SettingValues setting_;
    std::array<std::string_view, record::kQueryCount> query_{};
};

}  // namespace velk::resolve

#endif
