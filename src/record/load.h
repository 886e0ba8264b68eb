// One reading of the configuration for record loads, so that several records
// (and the queries' answers) can share it.
#ifndef VELKPROXY_RECORD_LOAD_H
#define VELKPROXY_RECORD_LOAD_H

#include <string_view>

#include "base/result.h"
#include "conf/proxy_internal_lib_conf.h"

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

}  // namespace velk::record

#endif
