/* SPDX-License-Identifier: MIT */
/* A C text as a Python string literal, for the programs that write the
 * binding's tables. */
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

#endif
