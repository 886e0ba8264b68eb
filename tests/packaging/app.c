/* SPDX-License-Identifier: MIT */
/* A client program built against the installed packages: it saves a policy
 * and a proxy, then asks for the proxy of two URLs. */
#include <stdio.h>
#include <string.h>

#include <velkproxy.h>

/* Counts failed checks without stopping the run, so one run reports each mismatch on stderr, and
   main turns a nonzero count into exit status 1. The records are saved and freed before the
   queries, which take no record and so rest on what the saves stored. */
static int failures;

static void check(int ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "failed: %s\n", what);
        failures++;
    }
}

int main(void) {
    char buf[64] = "untouched";
    VELK_PROXY_SETTING *setting = VELKProxySettingInit();
    VELK_PROXY_INFO *http = VELKProxyInfoInit(PROXY_TYPE_HTTP);

    check(strcmp(VELKProxyStrError(PROXY_ERR_WRITE_DEVICE), "Write data to the device failed") == 0,
          "status message");
    check(setting != NULL && http != NULL, "records load");
    /* The calls below need both records, so this failure ends the run at once. */
    if (setting == NULL || http == NULL) return 1;
    check(VELKProxySettingAttrBoolSet(setting, PROXY_SETTING_ENABLED, 1) == 0, "switch set");
    check(VELKProxyInfoAttrSet(http, PROXY_INFO_HOST, "proxy.example") == 0, "host set");
    check(VELKProxyInfoAttrSet(http, PROXY_INFO_PORT, "3128") == 0, "port set");
    check(VELKProxySettingApply(setting) == 0, "policy saved");
    check(VELKProxyInfoApply(PROXY_TYPE_HTTP, http) == 0, "proxy saved");
    VELKProxyInfoFree(http);
    VELKProxySettingFree(setting);

    check(VELKProxyGetAddrByUrl("http://198.51.100.1/", buf, sizeof buf) == 1 &&
              strcmp(buf, "proxy.example:3128") == 0,
          "public host through the proxy");
    /* The first query overwrote buf; the marker is put back to show that an answer of 0 leaves the
       buffer alone. */
    strcpy(buf, "untouched");
    check(VELKProxyGetAddrByUrl("https://10.1.2.3/", buf, sizeof buf) == 0 &&
              strcmp(buf, "untouched") == 0,
          "private host direct");
    printf("%s\n", failures == 0 ? "client: ok" : "client: failed");
    return failures == 0 ? 0 : 1;
}
