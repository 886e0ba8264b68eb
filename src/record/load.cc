#include "record/load.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "conf/entries.h"
#include "record/keys.h"

namespace velk::record {

Result Reading::Read() noexcept {
    return conf::ReadCache(text_) == Result::kNoMemory ? Result::kNoMemory : Result::kOk;
}

namespace {

// A template, so that a table without such keys instantiates no walk.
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

}  // namespace

std::array<std::string_view, kQueryCount> PickQuery(std::string_view conf) noexcept {
    return PickTexts(conf, kQueryKeys);
}

}  // namespace velk::record
