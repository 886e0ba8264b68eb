/* SPDX-License-Identifier: MIT */
/* Compiled, never run: the status table header is valid C99. */
#include "velkproxy_status_table.h"

const char *velkproxy_status_table_first(void);
const char *velkproxy_status_table_first(void) {
    return velkproxy_statuses[0].text;
}
