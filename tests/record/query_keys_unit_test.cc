// The texts of keys that only the queries read, picked out of one reading
// as the records pick theirs.
#include <array>
#include <string_view>

#include <gtest/gtest.h>

#include "record/keys.h"
#include "record/load.h"

namespace {

using velk::record::PickTexts;
using velk::record::QueryKey;

// Runs PickTexts over small texts and checks that answers follow the order of the key table, not
// of the file: trial_list=a,b ahead of no_proxy=.example still gives {".example", "a,b"}.
TEST(QueryKeys, TheLastLineOfAKeyWinsAndAMissingKeyGivesItsRowsText) {
    // With a fallback that is not empty, an empty text for trial_list shows a line that is present
    // and empty, not a missing one.
    constexpr std::array<QueryKey, 2> keys = {{{"no_proxy", ""}, {"trial_list", "fallback"}}};
    const struct {
        const char *name;
        std::string_view conf;
        std::array<std::string_view, 2> want;
    } rows[] = {
        {"empty", "", {"", "fallback"}},
        {"both", "trial_list=a,b\nno_proxy=.example\n", {".example", "a,b"}},
        {"twice", "no_proxy=first\nproxy_user=u\nno_proxy=second\n", {"second", "fallback"}},
        {"present and empty", "trial_list=\n", {"", ""}},
        {"longer and shorter keys", "no_proxyx=1\nno_prox=2\n no_proxy=3\n", {"", "fallback"}},
        {"no line feed at the end", "no_proxy=last", {"last", "fallback"}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(PickTexts(row.conf, keys), row.want);
    }
}

}  // namespace
