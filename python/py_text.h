/* SPDX-License-Identifier: MIT */
/* A C text as a Python string literal, and the module around a table's
 * rows, for the programs that write the binding's tables. */
#ifndef VELKPROXY_PY_TEXT_H
#define VELKPROXY_PY_TEXT_H

#include <stdio.h>

static void put_text(FILE *out, const char *text) {
    fputc('"', out);
    for (const unsigned char *p = (const unsigned char *)text; *p != '\0'; ++p) {
        if (*p == '"' || *p == '\\')
            fprintf(out, "\\%c", *p);
        else if (*p < 0x20 || *p > 0x7e)
            fprintf(out, "\\x%02x", *p);
        else
            fputc(*p, out);
    }
    fputc('"', out);
}

/* The main of a table's program: writes OUTPUT, the only argument, as
 * `head`, then `put_row` for each of the `count` rows, then the tuple's
 * end.  Its exit status. */
static int write_module(int argc, char **argv, const char *head, size_t count,
                        void (*put_row)(FILE *out, size_t i)) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
        return 2;
    }
    FILE *out = fopen(argv[1], "w");
    if (out == NULL) {
        perror(argv[1]);
        return 1;
    }
    fputs(head, out);
    for (size_t i = 0; i < count; ++i) put_row(out, i);
    fputs(")\n", out);
    int failed = ferror(out);
    if (fclose(out) != 0 || failed) {
        perror(argv[1]);
        return 1;
    }
    return 0;
}

#endif
