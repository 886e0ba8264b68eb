// SPDX-License-Identifier: MIT
// The password of `set proxy_pwd=-`, read from standard input so that it
// never stands in the process's arguments.
#ifndef VELKPROXY_TOOLS_PASSWORD_H
#define VELKPROXY_TOOLS_PASSWORD_H

#include <string>

namespace velkcli {

// One line of standard input, without its line feed and a carriage return
// before it, into `out`.  On a terminal it prompts on standard error with
// echo off, and restores the terminal also when a signal ends the command.
// An exit status: kExitOk, kExitUsage when there is no line or it cannot be
// a value (a NUL byte or another control character), kExitFailed when
// standard input cannot be read; always after a message naming `verb`.
int ReadPassword(const char *verb, std::string &out);

// Overwrites a secret before its memory is given back.
void WipeSecret(std::string &secret);

}  // namespace velkcli

#endif
