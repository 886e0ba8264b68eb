// SPDX-License-Identifier: MIT
// The queries' view of the configuration: one reading and one pass over it
// per call, from which every record that the call would load is answered,
// so that one call sees one version of the file and allocates nothing for
// records.
#ifndef VELKPROXY_RESOLVE_POLICY_H
#define VELKPROXY_RESOLVE_POLICY_H

#include <array>
#include <cstddef>
#include <string_view>

#include "base/result.h"
#include "record/keys.h"
#include "record/reading.h"

namespace velk::resolve {

class Policy {
public:
    // Reads the configuration as a record load does: kNoMemory when memory
    // runs out, kReadDevice when a configuration exists that was not read
    // (the defaults would answer for values unknown), else kOk.  `keep`
    // as for record::Reading::Read.
    Result Load(conf::CacheKeep *keep = nullptr) noexcept;

    // A switch of the policy record, by selector, as a load gives it.
    bool On(int which) const noexcept { return values_.setting.switches[which] != 0; }
    // A text of the policy record, by selector.
    std::string_view Text(int which) const noexcept { return values_.setting.texts[which]; }
    // The server record of `type`, an IsInfoType.
    std::array<std::string_view, record::kInfoTextCount> Server(int type) const noexcept {
        return values_.servers[type];
    }
    // A key that only the queries read.
    std::string_view Query(record::QueryText which) const noexcept {
        return values_.texts[static_cast<std::size_t>(which)];
    }

private:
    record::Reading reading_;
    record::QueryValues values_;
};

// Loads `policy` for a query: 0, or -1 with the reason noted (a query never
// answers from defaults that stand in for a configuration it could not read).
int LoadForQuery(Policy &policy, conf::CacheKeep *keep = nullptr) noexcept;

}  // namespace velk::resolve

#endif
