// SPDX-License-Identifier: MIT
// The status table against what it must agree with and cannot check at
// build time: every define of the header has its row, the messages are the
// rows', and the manual's two tables hold exactly the rows.
#include <fstream>
#include <map>
#include <regex>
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
    const std::string header = Source("include/velkproxy.h");
    const std::regex define(R"(#define (PROXY_ERR_[A-Z0-9_]+) +(-?[0-9]+))");
    int defines = 0;
    for (std::sregex_iterator it(header.begin(), header.end(), define), end; it != end; ++it) {
        ++defines;
        const std::string name = (*it)[1];
        const int code = std::stoi((*it)[2]);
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
    const std::regex line(R"(^(-?[0-9]+)\t([A-Z0-9_]+)\t(.*)$)");
    std::istringstream table(page.substr(start, stop - start));
    for (std::string text; std::getline(table, text);) {
        std::smatch m;
        if (std::regex_match(text, m, line)) rows[std::stoi(m[1])] = m.str(2) + " " + m.str(3);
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
