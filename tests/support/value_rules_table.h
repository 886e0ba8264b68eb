// SPDX-License-Identifier: MIT
// The table of value rules (value_rules.tsv), which every way into the
// configuration is run against: each row a key, a value and the words of
// its refusal, or none for a value that every way takes.
#ifndef VELKPROXY_TESTS_SUPPORT_VALUE_RULES_TABLE_H
#define VELKPROXY_TESTS_SUPPORT_VALUE_RULES_TABLE_H

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace value_rules {

struct Rule {
    std::string key, value;
    std::string words;  // empty: taken
    bool Refused() const { return !words.empty(); }
    std::string Line() const { return key + "=" + value; }
};

// \t, \r, \n and \\ of the table as their bytes.
inline std::string Unescaped(const std::string &text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        out += c == 't' ? '\t' : c == 'r' ? '\r' : c == 'n' ? '\n' : c;
    }
    return out;
}

inline std::vector<Rule> Read(const char *path) {
    std::ifstream table(path);
    std::vector<Rule> rules;
    bool head = true;
    for (std::string line; std::getline(table, line);) {
        if (line.starts_with("#")) continue;
        if (std::exchange(head, false)) continue;
        const std::size_t tab = line.find('\t'), second = line.find('\t', tab + 1);
        if (tab == std::string::npos || second == std::string::npos) {
            ADD_FAILURE() << "not KEY, VALUE, WORDS: " << line;
            continue;
        }
        std::string words = line.substr(second + 1);
        rules.push_back({line.substr(0, tab), Unescaped(line.substr(tab + 1, second - tab - 1)),
                         words == "-" ? "" : words});
    }
    EXPECT_GT(rules.size(), 30u);
    return rules;
}

}  // namespace value_rules

#endif
