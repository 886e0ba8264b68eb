// SPDX-License-Identifier: MIT
// The lines of /etc/proxy.conf that the library will not read as their
// author probably meant: check reports them, refresh warns of them.
#ifndef VELKPROXY_TOOLS_CHECK_H
#define VELKPROXY_TOOLS_CHECK_H

namespace velkcli {

// Each such line as a warning on standard error that names `verb`; nothing
// when the file is missing or cannot be read.
void WarnAboutLines(const char *verb);

}  // namespace velkcli

#endif
