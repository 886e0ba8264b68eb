/*
 * Checks the policy's own-key list and the two own-key predicates directly, with no file or save
 * involved. One test pins the list's order; the other runs a table of keys through both
 * predicates, of which only the server's takes a type.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "record/keys.h"

namespace {

using velk::record::IsInfoOwnKey;
using velk::record::IsSettingOwnKey;

// The saves write their own keys in this order and pass these keys over
// when they carry the rest of the file across.
TEST(RecordKeys, PolicyOwnKeysAreTheTextsThenTheSwitches) {
    std::vector<std::string> keys(velk::record::kSettingOwnKeys.begin(),
                                  velk::record::kSettingOwnKeys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"proxy_user", "proxy_pwd", "proxy_enabled",
                                              "adv_enabled", "bypass_enabled", "auth_enabled"}));
}

TEST(RecordKeys, OwnKeysMatchExactlyAndOnlyForTheirRecord) {
    // The type decides for server keys: http_port is own under PROXY_TYPE_HTTP but not under
    // PROXY_TYPE_HTTPS, and 2 or -1 owns neither host key tried. The last four rows would catch a
    // match that ignores case, trims blanks or accepts a prefix.
    const struct {
        int type;  // for the server record
        const char *key;
        bool info_own;
        bool setting_own;
    } rows[] = {
        {PROXY_TYPE_HTTP, "http_host", true, false},
        {PROXY_TYPE_HTTP, "http_port", true, false},
        {PROXY_TYPE_HTTP, "https_host", false, false},
        {PROXY_TYPE_HTTPS, "https_port", true, false},
        {PROXY_TYPE_HTTPS, "http_port", false, false},
        {2, "http_host", false, false},
        {-1, "https_host", false, false},
        {PROXY_TYPE_HTTP, "proxy_pwd", false, true},
        {PROXY_TYPE_HTTP, "bypass_enabled", false, true},
        {PROXY_TYPE_HTTP, "Proxy_pwd", false, false},
        {PROXY_TYPE_HTTP, "proxy_pwd ", false, false},
        {PROXY_TYPE_HTTP, "http_hos", false, false},
        {PROXY_TYPE_HTTP, "", false, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.key) + " type " + std::to_string(row.type));
        EXPECT_EQ(IsInfoOwnKey(row.type, row.key), row.info_own);
        EXPECT_EQ(IsSettingOwnKey(row.key), row.setting_own);
    }
}

}  // namespace
