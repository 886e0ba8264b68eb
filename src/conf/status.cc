// SPDX-License-Identifier: MIT
#include <cstddef>

#include "velkproxy.h"

namespace {

struct StatusRow {
    int code;
    const char *text;
    bool call_only;  // since 4.1: VELKProxyStrError calls it unknown
};

constexpr StatusRow kRows[] = {
#define VELK_STATUS(code, name, text) {code, text, false},
#define VELK_CALL_STATUS(code, name, text) {code, text, true},
#include "conf/status_table.def"
};

constexpr int RowsOf(int code) noexcept {
    int n = 0;
    for (const StatusRow &row : kRows) n += row.code == code ? 1 : 0;
    return n;
}

// A row's checks, named by its define: the header's define is its code
// (a define that the header lacks does not compile either), and no other
// row has that code.
#define VELK_CHECK_ROW(code, name, name_text)                                     \
    static_assert(name == code, name_text " is not " #code                        \
                                          " in include/velkproxy.h, the code "    \
                                          "of its row in conf/status_table.def"); \
    static_assert(RowsOf(code) == 1, name_text                                    \
                  ": another row of conf/status_table.def "                       \
                  "has " #code);
#define VELK_STATUS(code, name, text) VELK_CHECK_ROW(code, name, #name)
#define VELK_CALL_STATUS(code, name, text) VELK_CHECK_ROW(code, name, #name)
#include "conf/status_table.def"
#undef VELK_CHECK_ROW

constexpr const char *TextOf(int code, bool with_call_codes) noexcept {
    for (const StatusRow &row : kRows)
        if (row.code == code && (with_call_codes || !row.call_only)) return row.text;
    return nullptr;
}

constexpr const char *kUnknown = TextOf(PROXY_ERR_UNKNOWN, false);
static_assert(kUnknown != nullptr,
              "PROXY_ERR_UNKNOWN needs a VELK_STATUS row in conf/status_table.def: its text is "
              "that of every value without a row");

}  // namespace

extern "C" VELKPROXY_API const char *VELKProxyStrError(int code) noexcept {
    const char *text = TextOf(code, false);
    return text != nullptr ? text : kUnknown;
}

extern "C" VELKPROXY_API const char *VELKProxyStatusText(int code) noexcept {
    const char *text = TextOf(code, true);
    return text != nullptr ? text : kUnknown;
}
