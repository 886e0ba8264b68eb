// SPDX-License-Identifier: MIT
// The lines of /etc/proxy.conf that the library will not read as their
// author probably meant: check reports them, refresh warns of them.
#ifndef VELKPROXY_TOOLS_CHECK_H
#define VELKPROXY_TOOLS_CHECK_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velkcli {

// A line (counted from 1) and what the library makes of it.
struct Finding {
    std::size_t line;
    std::string text;
};

// The findings of a configuration's text, in line order; a password is never
// among their words.
std::vector<Finding> Findings(std::string_view text);

// Each such line as a warning on standard error that names `verb`; nothing
// when the file is missing or cannot be read.
void WarnAboutLines(const char *verb);

}  // namespace velkcli

#endif
