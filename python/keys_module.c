/* SPDX-License-Identifier: MIT */
/* Writes the Python binding's velkproxy/_keys.py from the library's key
 * table: run by the build, so that the binding's key names, selectors and
 * defaults are the rows the library was built with. */
#include <stdio.h>

#include "py_text.h"
#include "velkproxy_key_table.h"

static const char *const kind_names[] = {"switch", "text", "secret", "query"};

static void put_row(FILE *out, size_t i) {
    const struct velkproxy_key *row = &velkproxy_keys[i];
    fputs("    (", out);
    put_text(out, row->name);
    fprintf(out, ", \"%s\", %d, %d, ", kind_names[row->kind], row->selector, row->type);
    put_text(out, row->missing);
    fputs("),\n", out);
}

int main(int argc, char **argv) {
    return write_module(
        argc, argv,
        "\"\"\"The library's configuration keys, one row each: (key, kind, selector,\n"
        "type, missing), as velkproxy_key_table.h has them.  Written by the build\n"
        "from the library's key table; never edited.\"\"\"\n\n"
        "KEYS = (\n",
        VELKPROXY_KEY_COUNT, put_row);
}
