/* The public header compiles as C99 and the library is callable from C. */
#include <stdio.h>
#include <string.h>

#include "velkproxy.h"

static int failures;

#define CHECK(cond)                                                   \
    do {                                                              \
        if (!(cond)) {                                                \
            fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond); \
            failures++;                                               \
        }                                                             \
    } while (0)

int main(void) {
    ConfKV *kv;

    CHECK(sizeof(InterfaceInfo) == 132);
    CHECK(strcmp(VELKProxyStrError(PROXY_ERR_WRITE_DEVICE), "Write data to the device failed") == 0);
    CHECK(FileExist(NULL) == 0);

    kv = ConfFile2List("/etc/proxy.conf");
    CHECK(kv == NULL);
    ConfListFree(kv);

    if (failures == 0) printf("1 passed, 0 failed\n");
    return failures == 0 ? 0 : 1;
}
