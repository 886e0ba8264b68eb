// SPDX-License-Identifier: MIT
// The configuration reader and the record loads on any bytes, fed from
// memory.  The list must match a plain model of the line format, survive a
// write-and-read round trip, and the loads must agree with the list.
#include <strings.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../tests/support/conf_model.h"
#include "conf/conf_list.h"
#include "conf/proxy_internal_lib_conf.h"
#include "invariant.h"
#include "record/proxy_info.h"
#include "record/proxy_setting.h"
#include "velkproxy.h"

namespace {

using conf_model::Entries;
using conf_model::Model;

// Copies each node's key and value in list order, so the result stays usable after the list is
// freed. A null list gives no entries; a node with a null key or value ends the run.
Entries FromList(const ConfKV *list) {
    Entries out;
    for (; list != nullptr; list = list->pNext) {
        FUZZ_REQUIRE(list->szKey != nullptr && list->szValue != nullptr);
        out.emplace_back(list->szKey, list->szValue);
    }
    return out;
}

Entries Parse(std::string_view text) {
    ConfKV *list = nullptr;
    FUZZ_REQUIRE(velk::conf::BuildList(text, &list) == velk::Result::kOk);
    Entries out = FromList(list);
    ConfListFree(list);
    return out;
}

// The pointer leads into `entries` and is null when the key is absent. The scan runs to the end,
// so a later match replaces an earlier one: a=1 then a=2 gives "2".
const std::string *Last(const Entries &entries, const char *key) {
    const std::string *found = nullptr;
    for (const auto &[k, v] : entries)
        if (k == key) found = &v;
    return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char *>(data), size);
    Entries entries = Parse(text);
    FUZZ_REQUIRE(entries == Model(text));

    std::string written;
    for (const auto &[k, v] : entries) {
        // Either byte in a key, or a line feed in a value, would make the written text split
        // differently when it is read again. A value may hold '='.
        FUZZ_REQUIRE(k.find_first_of("=\n") == std::string::npos);
        FUZZ_REQUIRE(v.find('\n') == std::string::npos);
        written += k + "=" + v + "\n";
    }
    FUZZ_REQUIRE(Parse(written) == entries);

    // The policy record takes the last occurrence of each key.
    VELK_PROXY_SETTING setting{};
    FUZZ_REQUIRE(velk::record::FillSetting(setting, text) == velk::Result::kOk);
    const struct {
        const char *key;
        int value;
        bool missing_on;
    } switches[] = {
        {"proxy_enabled", setting.blProxyEnabled, false},
        {"adv_enabled", setting.blAdvEnabled, false},
        {"bypass_enabled", setting.blBypassEnabled, true},
        {"auth_enabled", setting.blAuthEnabled, false},
    };
    // An absent key takes `missing_on`, which is true for bypass_enabled alone. A present one is
    // on only for "yes" in any case, so "bypass_enabled=1" must load as 0.
    for (const auto &s : switches) {
        const std::string *v = Last(entries, s.key);
        bool on = v == nullptr ? s.missing_on : strcasecmp(v->c_str(), "yes") == 0;
        FUZZ_REQUIRE(s.value == (on ? 1 : 0));
    }
    const std::string *user = Last(entries, "proxy_user");
    // An absent user must load as an empty text, not as null; the null test comes first because
    // the comparison reads through the pointer.
    FUZZ_REQUIRE(setting.szUser != nullptr && (user ? *user : "") == setting.szUser);
    const std::string *pwd = Last(entries, "proxy_pwd");
    FUZZ_REQUIRE(setting.szPwd != nullptr && (pwd ? *pwd : "") == setting.szPwd);
    std::free(setting.szUser);
    std::free(setting.szPwd);

    VELK_PROXY_INFO info{};
    FUZZ_REQUIRE(velk::record::FillInfo(info, PROXY_TYPE_HTTPS, text) == velk::Result::kOk);
    const std::string *port = Last(entries, "https_port");
    // The default stands in only for an absent key: an entry whose value is empty expects an empty
    // port, not "443".
    FUZZ_REQUIRE(info.szPort != nullptr && (port ? *port : "443") == info.szPort);
    const std::string *host = Last(entries, "https_host");
    FUZZ_REQUIRE(info.szHost != nullptr && (host ? *host : "") == info.szHost);
    std::free(info.szHost);
    std::free(info.szPort);
    return 0;
}
