// One reading of the configuration for record loads, so that several records
// (and the queries' answers) can share it.
#ifndef VELKPROXY_RECORD_LOAD_H
#define VELKPROXY_RECORD_LOAD_H

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "conf/entries.h"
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

// The same for any such keys; a template, so that a table without them
// instantiates no walk of the configuration.
template <std::size_t N>
std::array<std::string_view, N> PickTexts([[maybe_unused]] std::string_view conf,
                                          const std::array<QueryKey, N> &keys) noexcept {
    std::array<std::string_view, N> texts;
    if constexpr (N > 0) {
        std::string_view names[N];
        for (std::size_t i = 0; i < N; ++i) names[i] = keys[i].key;
        std::array<std::optional<std::string_view>, N> found;
        // The last occurrence of a key wins, as in the records.
        conf::ForEachKnownEntry(conf, names,
                                [&](std::size_t i, std::string_view value) { found[i] = value; });
        for (std::size_t i = 0; i < N; ++i) texts[i] = found[i].value_or(keys[i].missing);
    }
    return texts;
}

}  // namespace velk::record

#endif
