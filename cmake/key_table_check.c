/* Compiled, never run: the command's key table header is valid C99 and has
 * the ten keys the records have. */
#include "velkproxy_key_table.h"

typedef char ten_keys[VELKPROXY_KEY_COUNT == 10 ? 1 : -1];

const char *velkproxy_key_table_first(void);
const char *velkproxy_key_table_first(void) {
    return velkproxy_keys[0].name;
}
