// SPDX-License-Identifier: MIT
// The status table against what it must agree with and cannot check at
// build time: every define of the header has its row, the messages are the
// rows', and the manual's two tables hold exactly the rows.
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "velkproxy.h"
#include "velkproxy_status_table.h"

namespace {

std::string Source(const std::string &path) {
    std::ifstream in(std::string(VELKPROXY_SOURCE_DIR) + "/" + path);
    EXPECT_TRUE(in) << path;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// "code name text" of each row, of the call codes or of the others.
std::map<int, std::string> Rows(bool call_only) {
    std::map<int, std::string> rows;
    for (const velkproxy_status &row : velkproxy_statuses)
        if ((row.call_only != 0) == call_only)
            rows[row.code] = std::string(row.name) + " " + row.text;
    return rows;
}

TEST(StatusTable, EveryDefineOfTheHeaderHasItsRow) {
    std::istringstream header(Source("include/velkproxy.h"));
    int defines = 0;
    for (std::string line; std::getline(header, line);) {
        std::istringstream words(line);
        std::string define, name;
        int code = 0;
        if (!(words >> define >> name) || define != "#define" || !name.starts_with("PROXY_ERR_"))
            continue;
        ASSERT_TRUE(words >> code) << line;
        ++defines;
        const velkproxy_status *found = nullptr;
        for (const velkproxy_status &row : velkproxy_statuses)
            if (name == row.name) found = &row;
        if (found == nullptr)
            ADD_FAILURE() << name << " (" << code << ") has no row in src/conf/status_table.def";
        else
            EXPECT_EQ(found->code, code) << name;
    }
    EXPECT_EQ(defines, static_cast<int>(VELKPROXY_STATUS_COUNT));
}

TEST(StatusTable, TheMessagesAreTheRows) {
    for (const velkproxy_status &row : velkproxy_statuses) {
        EXPECT_STREQ(VELKProxyStatusText(row.code), row.text) << row.name;
        EXPECT_STREQ(VELKProxyStrError(row.code), row.call_only ? "Unknown error" : row.text)
            << row.name;
    }
    // Around the rows, every value without one is unknown to both.
    const std::map<int, std::string> store = Rows(false), call = Rows(true);
    for (int code = -3; code < 120; ++code) {
        if (store.count(code) != 0 || call.count(code) != 0) continue;
        EXPECT_STREQ(VELKProxyStatusText(code), "Unknown error") << code;
        EXPECT_STREQ(VELKProxyStrError(code), "Unknown error") << code;
    }
}

// The rows of the tbl table that follows `section` in the manual.
std::map<int, std::string> ManualTable(const std::string &page, const std::string &section) {
    std::map<int, std::string> rows;
    const std::size_t at = page.find(".SS " + section + "\n");
    EXPECT_NE(at, std::string::npos) << section;
    if (at == std::string::npos) return rows;
    const std::size_t start = page.find(".TS\n", at), stop = page.find(".TE\n", at);
    std::istringstream table(page.substr(start, stop - start));
    // A row is "code<TAB>name<TAB>text"; the table's own lines hold no tab
    // after a number.
    for (std::string text; std::getline(table, text);) {
        const std::size_t tab = text.find('\t'), second = text.find('\t', tab + 1);
        if (tab == 0 || tab == std::string::npos || second == std::string::npos ||
            text.find_first_not_of("-0123456789") != tab)
            continue;
        rows[std::stoi(text.substr(0, tab))] =
            text.substr(tab + 1, second - tab - 1) + " " + text.substr(second + 1);
    }
    return rows;
}

void ExpectSame(const std::map<int, std::string> &manual, const std::map<int, std::string> &rows,
                const std::string &section) {
    for (const auto &[code, row] : rows) {
        auto it = manual.find(code);
        if (it == manual.end())
            ADD_FAILURE() << "man/velkproxy.3, \"" << section << "\": no line for " << code << " "
                          << row;
        else
            EXPECT_EQ(it->second, row) << "man/velkproxy.3, \"" << section << "\", code " << code;
    }
    for (const auto &[code, line] : manual)
        if (rows.count(code) == 0)
            ADD_FAILURE() << "man/velkproxy.3, \"" << section << "\": " << code << " " << line
                          << " is no row of this table in src/conf/status_table.def";
}

TEST(StatusTable, TheManualsTablesAreTheRows) {
    const std::string page = Source("man/velkproxy.3");
    ExpectSame(ManualTable(page, "Status messages"), Rows(false), "Status messages");
    ExpectSame(ManualTable(page, "Why a call failed"), Rows(true), "Why a call failed");
}

}  // namespace
