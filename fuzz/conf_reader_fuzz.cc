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

#include "conf/conf_reader.h"
#include "invariant.h"
#include "record/load.h"
#include "velkproxy.h"

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Lines end at a line feed; a NUL ends a line's text; the first '=' splits.
Entries Model(std::string_view text) {
    Entries out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        line = line.substr(0, line.find('\0'));
        std::size_t eq = line.find('=');
        if (eq != std::string_view::npos)
            out.emplace_back(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
        pos = end + 1;
    }
    return out;
}

Entries FromList(const ConfKV *list) {
    Entries out;
    for (; list != nullptr; list = list->pNext) {
        FUZZ_REQUIRE(list->szKey != nullptr && list->szValue != nullptr);
        out.emplace_back(list->szKey, list->szValue);
    }
    return out;
}

Entries Parse(std::string_view text) {
    bool no_memory = true;
    ConfKV *list = velk::conf::BuildList(text, &no_memory);
    FUZZ_REQUIRE(!no_memory);
    Entries out = FromList(list);
    ConfListFree(list);
    return out;
}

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
        FUZZ_REQUIRE(k.find_first_of("=\n") == std::string::npos);
        FUZZ_REQUIRE(v.find('\n') == std::string::npos);
        written += k + "=" + v + "\n";
    }
    FUZZ_REQUIRE(Parse(written) == entries);

    // The policy record takes the last occurrence of each key.
    VELK_PROXY_SETTING setting{};
    FUZZ_REQUIRE(velk::record::FillSetting(setting, text));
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
    for (const auto &s : switches) {
        const std::string *v = Last(entries, s.key);
        bool on = v == nullptr ? s.missing_on : strcasecmp(v->c_str(), "yes") == 0;
        FUZZ_REQUIRE(s.value == (on ? 1 : 0));
    }
    const std::string *user = Last(entries, "proxy_user");
    FUZZ_REQUIRE(setting.szUser != nullptr && (user ? *user : "") == setting.szUser);
    const std::string *pwd = Last(entries, "proxy_pwd");
    FUZZ_REQUIRE(setting.szPwd != nullptr && (pwd ? *pwd : "") == setting.szPwd);
    std::free(setting.szUser);
    std::free(setting.szPwd);

    VELK_PROXY_INFO info{};
    FUZZ_REQUIRE(velk::record::FillInfo(info, PROXY_TYPE_HTTPS, text));
    const std::string *port = Last(entries, "https_port");
    FUZZ_REQUIRE(info.szPort != nullptr && (port ? *port : "443") == info.szPort);
    const std::string *host = Last(entries, "https_host");
    FUZZ_REQUIRE(info.szHost != nullptr && (host ? *host : "") == info.szHost);
    std::free(info.szHost);
    std::free(info.szPort);
    return 0;
}
