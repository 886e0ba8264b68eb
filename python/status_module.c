/* SPDX-License-Identifier: MIT */
/* Writes the Python binding's velkproxy/_status.py from the library's
 * status table: run by the build, so that the binding's constants and
 * messages are the rows the library was built with. */
#include <stdio.h>

#include "py_text.h"
#include "velkproxy_status_table.h"

static void put_row(FILE *out, size_t i) {
    const struct velkproxy_status *row = &velkproxy_statuses[i];
    fprintf(out, "    (%d, \"%s\", ", row->code, row->name);
    put_text(out, row->text);
    fputs("),\n", out);
}

int main(int argc, char **argv) {
    return write_module(argc, argv,
                        "\"\"\"The library's status codes, one row each: (code, name, text), as\n"
                        "velkproxy_status_table.h has them.  Written by the build from the\n"
                        "library's status table; never edited.\"\"\"\n\n"
                        "STATUSES = (\n",
                        VELKPROXY_STATUS_COUNT, put_row);
}
