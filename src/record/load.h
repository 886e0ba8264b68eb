// One reading of the configuration for record loads, so that several records
// (and the queries' answers) can share it.
#ifndef VELKPROXY_RECORD_LOAD_H
#define VELKPROXY_RECORD_LOAD_H

#include <array>
#include <string_view>

#include "base/result.h"
#include "conf/proxy_internal_lib_conf.h"
#include "record/keys.h"

namespace velk::record {

class Reading {
public:
    // Reads the configuration.  A read that failed has logged its line and
    // leaves the text empty, which gives the defaults: kOk.  kNoMemory when
    // memory runs out: the file's content is then unknown, and a load gives
    // no record rather than defaults that may contradict it.
    Result Read() noexcept;

    // The cache's bytes; empty for a failed read.
    std::string_view View() const noexcept { return text_.View(); }

private:
    conf::ConfText text_;
};

// The texts of the keys that only the queries read, in `conf` (a reading's
// view), indexed by QueryText; a missing key gives its row's `missing`.
std::array<std::string_view, kQueryCount> PickQuery(std::string_view conf) noexcept;

}  // namespace velk::record

#endif
