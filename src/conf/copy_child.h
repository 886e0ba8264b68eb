// SPDX-License-Identifier: MIT
// Running the copy program in a child whose status only we can collect.
#ifndef VELKPROXY_CONF_COPY_CHILD_H
#define VELKPROXY_CONF_COPY_CHILD_H

namespace velk::conf {

// Runs `program` with `argv` and the caller's environment in a child
// process and waits for it: the child's raw wait status, or -1 when it
// could not be created or waited for.  The caller's signal dispositions
// (SIGCHLD ignored, SA_NOCLDWAIT, a handler that reaps) cannot take the
// status, none of the caller's handlers runs in the child, and the
// program's standard error goes to /dev/null.  `keep_fd`, when not -1, is
// one of our descriptors that the program inherits under its number.
int RunChild(const char *program, char *const argv[], int keep_fd = -1) noexcept;

}  // namespace velk::conf

#endif
