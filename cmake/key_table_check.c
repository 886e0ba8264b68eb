/* SPDX-License-Identifier: MIT */
/* Compiled, never run: the command's key table header is valid C99. */
#include "velkproxy_key_table.h"

const char *velkproxy_key_table_first(void);
const char *velkproxy_key_table_first(void) {
    return velkproxy_keys[0].name;
}
