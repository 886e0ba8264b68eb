/* SPDX-License-Identifier: MIT */
/* url_loop URL COUNT [proxy-url]: times COUNT calls of VELKProxyGetAddrByUrl
 * (or of VELKProxyGetProxyUrl, the relay's helper's call) on URL and prints
 * the mean nanoseconds per call, the C side beside which the Python
 * binding's proxy_for and the relay's helper are measured. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <velkproxy.h>

static double Now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e9 + (double)t.tv_nsec;
}

int main(int argc, char **argv) {
    int proxy_url = argc == 4 && strcmp(argv[3], "proxy-url") == 0;
    if (argc != 3 && !proxy_url) {
        fprintf(stderr, "usage: url_loop URL COUNT [proxy-url]\n");
        return 2;
    }
    long count = strtol(argv[2], NULL, 10);
    if (count <= 0) {
        fprintf(stderr, "url_loop: COUNT must be positive\n");
        return 2;
    }
    char buf[256];
    int answer = 0;
    double start = Now();
    if (proxy_url)
        for (long i = 0; i < count; ++i) answer |= VELKProxyGetProxyUrl(argv[1], buf, sizeof buf);
    else
        for (long i = 0; i < count; ++i) answer |= VELKProxyGetAddrByUrl(argv[1], buf, sizeof buf);
    double elapsed = Now() - start;
    if (answer < 0) {
        fprintf(stderr, "url_loop: %s cannot be decided\n", argv[1]);
        return 1;
    }
    printf("%.1f\n", elapsed / (double)count);
    return 0;
}
