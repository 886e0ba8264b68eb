// SPDX-License-Identifier: MIT
// The texts that the saves write and `show` prints, built from the key
// table: a test names the values it cares about and every other key of the
// text stands with its row's missing text, so that a new key changes only
// the key table's own tests.  And the first line where two such texts part,
// for the tests that compare many of them.
#ifndef VELKPROXY_TESTS_KEY_LINES_H
#define VELKPROXY_TESTS_KEY_LINES_H

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "velkproxy_key_table.h"

namespace key_lines {

using Values = std::map<std::string, std::string>;  // key -> value

namespace detail {

// "key=value\n" for each row that `in` takes, in the table's order; a
// value of `given` that names no such row makes a text that no file holds.
template <typename In, typename Missing>
std::string Lines(const Values &given, In in, Missing missing) {
    std::string text;
    std::size_t used = 0;
    for (const velkproxy_key &row : velkproxy_keys) {
        if (!in(row)) continue;
        auto it = given.find(row.name);
        used += it != given.end() ? 1 : 0;
        text +=
            std::string(row.name) + "=" + (it != given.end() ? it->second : missing(row)) + "\n";
    }
    if (used != given.size()) return "<a given key is not among these rows>";
    return text;
}

}  // namespace detail

// What a save of one record writes first (`type` -1 the policy, else its
// PROXY_TYPE_*): the record's rows in the table's order.
inline std::string SavedLines(int type, const Values &given = {}) {
    return detail::Lines(
        given,
        [type](const velkproxy_key &row) {
            return row.kind != VELKPROXY_KEY_QUERY && row.type == type;
        },
        [](const velkproxy_key &row) { return std::string(row.missing); });
}

// What `show` prints: the switches, the policy's texts (a secret as
// "********"), the servers' texts, then the queries' keys, each kind's rows
// in the table's order.
inline std::string ShowText(const Values &given = {}) {
    std::string text;
    std::size_t used = 0;
    const auto kind_of = [](const velkproxy_key &row) {
        if (row.kind == VELKPROXY_KEY_SWITCH) return 0;
        if (row.kind == VELKPROXY_KEY_QUERY) return 3;
        return row.type < 0 ? 1 : 2;
    };
    for (int kind = 0; kind < 4; ++kind) {
        Values part;
        for (const velkproxy_key &row : velkproxy_keys)
            if (kind_of(row) == kind && given.count(row.name)) part[row.name] = given.at(row.name);
        used += part.size();
        text += detail::Lines(
            part, [&](const velkproxy_key &row) { return kind_of(row) == kind; },
            [](const velkproxy_key &row) {
                return std::string(row.kind == VELKPROXY_KEY_SECRET ? "********" : row.missing);
            });
    }
    if (used != given.size()) return "<a given key is not in the table>";
    return text;
}

// "" when `found` is `want`; else where `what` first parts from it, by
// key: `what: proxy_user: expected "u1", found "x"`.
inline std::string FirstDifference(const std::string &what, const std::string &want,
                                   const std::string &found) {
    if (want == found) return "";
    const auto lines = [](const std::string &text) {
        std::vector<std::string> out;
        for (std::size_t at = 0; at < text.size();) {
            std::size_t end = text.find('\n', at);
            end = end == std::string::npos ? text.size() : end + 1;
            out.push_back(text.substr(at, end - at));
            at = end;
        }
        return out;
    };
    const auto w = lines(want), f = lines(found);
    std::size_t i = 0;
    while (i < w.size() && i < f.size() && w[i] == f[i]) ++i;
    // A line as shown: without its line feed (a last line may lack one).
    const auto bare = [](const std::string &line) {
        return line.back() == '\n' ? line.substr(0, line.size() - 1) : line + " (no line feed)";
    };
    const auto key = [](const std::string &line) { return line.substr(0, line.find('=')); };
    const auto value = [&](const std::string &line) {
        const std::size_t eq = line.find('=');
        return eq == std::string::npos ? bare(line) : bare(line.substr(eq + 1));
    };
    const std::string at = what + ", line " + std::to_string(i + 1) + ": ";
    if (i == w.size()) return at + "expected the end, found \"" + bare(f[i]) + "\"";
    if (i == f.size()) return at + key(w[i]) + ": expected \"" + value(w[i]) + "\", found the end";
    if (key(w[i]) == key(f[i]))
        return at + key(w[i]) + ": expected \"" + value(w[i]) + "\", found \"" + value(f[i]) + "\"";
    return at + "expected \"" + bare(w[i]) + "\", found \"" + bare(f[i]) + "\"";
}

}  // namespace key_lines

#endif
