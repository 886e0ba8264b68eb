/* SPDX-License-Identifier: MIT */
/* Writes the Python binding's velkproxy/_status.py from the library's
 * status table: run by the build, so that the binding's constants and
 * messages are the rows the library was built with. */
#include <stdio.h>

#include "py_text.h"
#include "velkproxy_status_table.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
        return 2;
    }
    FILE *out = fopen(argv[1], "w");
    if (out == NULL) {
        perror(argv[1]);
        return 1;
    }
    fputs(
        "\"\"\"The library's status codes, one row each: (code, name, text), as\n"
        "velkproxy_status_table.h has them.  Written by the build from the\n"
        "library's status table; never edited.\"\"\"\n\n"
        "STATUSES = (\n",
        out);
    for (size_t i = 0; i < VELKPROXY_STATUS_COUNT; ++i) {
        const struct velkproxy_status *row = &velkproxy_statuses[i];
        fprintf(out, "    (%d, \"%s\", ", row->code, row->name);
        put_text(out, row->text);
        fputs("),\n", out);
    }
    fputs(")\n", out);
    int failed = ferror(out);
    if (fclose(out) != 0 || failed) {
        perror(argv[1]);
        return 1;
    }
    return 0;
}
