// SPDX-License-Identifier: MIT
// One reading of the configuration for record loads, so that several records
// (and the queries' answers) can share it.
#ifndef VELKPROXY_RECORD_READING_H
#define VELKPROXY_RECORD_READING_H

#include <array>
#include <string_view>

#include "base/result.h"
#include "conf/cache_keep.h"
#include "conf/proxy_internal_lib_conf.h"
#include "record/keys.h"
#include "record/proxy_setting.h"

namespace velk::record {

class Reading {
public:
    // Reads the configuration.  A read that failed has logged its line and
    // leaves the text empty, which gives the defaults: kOk.  kNoMemory when
    // memory runs out: the file's content is then unknown, and a load gives
    // no record rather than defaults that may contradict it.
    // `keep`, when given, learns whether the bytes may be kept, and what to
    // watch for a change (conf::CacheKeep).
    Result Read(conf::CacheKeep *keep = nullptr) noexcept;

    // The configuration's bytes as read; empty for a failed read.
    std::string_view View() const noexcept { return text_.View(); }
    // The read missed a configuration that exists (PROXY_ERR_CONF_UNREAD):
    // the defaults stand in for values that it holds.
    bool Unread() const noexcept { return unread_; }

private:
    conf::ConfText text_;
    bool unread_ = false;
};

// Every record that a query answers from, and the keys that only the
// queries read, in one pass over `conf`: the policy record's values, the
// server texts by type and selector, and the query texts by QueryText (a
// missing key gives its row's `missing`), all viewing those bytes.
struct QueryValues {
    SettingValues setting;
    std::array<std::array<std::string_view, kInfoTextCount>, kInfoTypeCount> servers = {};
    std::array<std::string_view, kQueryCount> texts = {};
};
QueryValues PickQueries(std::string_view conf) noexcept;

}  // namespace velk::record

#endif
