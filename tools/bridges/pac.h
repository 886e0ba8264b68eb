// SPDX-License-Identifier: MIT
// The auto-config file that pac prints and watch keeps.
#ifndef VELKPROXY_TOOLS_PAC_H
#define VELKPROXY_TOOLS_PAC_H

#include <string>

namespace velkcli {

// The whole file for the configuration and interfaces of now; false after
// a message.
bool PacText(std::string &out);

}  // namespace velkcli

#endif
