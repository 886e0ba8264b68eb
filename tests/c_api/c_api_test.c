/* SPDX-License-Identifier: MIT */
/* The public header compiles as C99 and the library is callable from C. */
#include <stdio.h>
#include <string.h>

#include "velkproxy.h"
#include "velkproxy_key_table.h"

/* Drives the public API from plain C in one process and turns the outcome into an exit status. A
   failed check is printed and counted in a shared counter, and the run goes on, so one run reports
   every mismatch it reaches. The order of the steps matters: the early ones rely on an absent
   configuration, then the keyed save writes one that the resolver step reads back. */
static int failures;

/* Doesn't leave the function on failure, so a pointer needs its own test before it is
   dereferenced. The do/while (0) makes the macro a single statement that takes a semicolon. */
#define CHECK(cond)                                                            \
    do {                                                                       \
        if (!(cond)) {                                                         \
            fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond); \
            failures++;                                                        \
        }                                                                      \
    } while (0)

/* The sandbox has no configuration: every load gives its defaults. */
static void records(void) {
    VELK_PROXY_SETTING *setting;
    VELK_PROXY_INFO *info;
    /* Starts at -1, so that a 0 read below must have been written by the getter. */
    int value = -1;
    const char *text;

    setting = VELKProxySettingInit();
    CHECK(setting != NULL);
    if (setting != NULL) {
        CHECK(VELKProxySettingAttrBoolGet(setting, PROXY_SETTING_ENABLED, &value) == 0 &&
              value == 0);
        CHECK(VELKProxySettingAttrBoolGet(setting, PROXY_SETTING_BYPASS_ENABLED, &value) == 0 &&
              value == 1);
        /* The selector is out of range; value still holds the 1 of the call before, which shows
           that a refused get leaves the output alone. */
        CHECK(VELKProxySettingAttrBoolGet(setting, VELKPROXY_SWITCH_COUNT, &value) == -1 &&
              value == 1);
        /* The switch is stored as given: 7 stays 7 and is not reduced to 1. These sets change only
           the record, which is never applied, so the later queries still see the defaults. */
        CHECK(VELKProxySettingAttrBoolSet(setting, PROXY_SETTING_AUTH_ENABLED, 7) == 0);
        CHECK(setting->blAuthEnabled == 7);
        text = VELKProxySettingAttrStrGet(setting, PROXY_SETTING_USER);
        CHECK(text != NULL && text[0] == '\0');
        CHECK(VELKProxySettingAttrStrSet(setting, PROXY_SETTING_PWD, "secret") == 0);
        CHECK(strcmp(VELKProxySettingAttrStrGet(setting, PROXY_SETTING_PWD), "secret") == 0);
        CHECK(VELKProxySettingAttrStrSet(setting, VELKPROXY_SETTING_TEXT_COUNT, "x") == -1);
        CHECK(VELKProxySettingAttrStrGet(setting, VELKPROXY_SETTING_TEXT_COUNT) == NULL);
        /* Reads the status left by the refused calls just above, so no other library call should
           come between. */
        CHECK(VELKProxyLastStatus() == PROXY_ERR_PARAM && VELKProxyLastNeed() == 0);
        CHECK(strcmp(VELKProxyStatusText(PROXY_ERR_BUFFER_SIZE), "The buffer is too small") == 0);
    }
    CHECK(VELKProxySettingFree(setting) == 0);
    CHECK(VELKProxySettingFree(NULL) == 0);

    info = VELKProxyInfoInit(PROXY_TYPE_HTTP);
    CHECK(info != NULL);
    if (info != NULL) {
        CHECK(strcmp(VELKProxyInfoAttrGet(info, PROXY_INFO_HOST), "") == 0);
        CHECK(strcmp(VELKProxyInfoAttrGet(info, PROXY_INFO_PORT), "80") == 0);
        CHECK(VELKProxyInfoAttrSet(info, PROXY_INFO_HOST, "proxy.lan") == 0);
        CHECK(strcmp(info->szHost, "proxy.lan") == 0);
        CHECK(VELKProxyInfoAttrSet(info, PROXY_INFO_PORT, NULL) == -1);
    }
    CHECK(VELKProxyInfoFree(info) == 0);
    info = VELKProxyInfoInit(PROXY_TYPE_HTTPS);
    CHECK(info != NULL && strcmp(info->szPort, "443") == 0);
    VELKProxyInfoFree(info);
    CHECK(VELKProxyInfoInit(2) == NULL);
}

/* With the proxy off, both queries answer 0 with the empty text. */
static void queries(void) {
    char buf[16];

    /* The fill shows how much is written: one terminator at buf[0], with buf[1] still 'x'. It is
       repeated before each call so that an earlier terminator cannot satisfy a later check. */
    memset(buf, 'x', sizeof buf);
    CHECK(VELKProxyGetAddr(PROXY_TYPE_HTTPS, buf, (int)sizeof buf) == 0);
    CHECK(buf[0] == '\0' && buf[1] == 'x');
    memset(buf, 'x', sizeof buf);
    CHECK(VELKProxyGetAuth(buf, (int)sizeof buf) == 0);
    CHECK(buf[0] == '\0' && buf[1] == 'x');
    memset(buf, 'x', sizeof buf);
    CHECK(VELKProxyGetAddr(PROXY_TYPE_HTTP, buf, 0) == -1);
    CHECK(buf[0] == 'x');
}

static void network(void) {
    char buf[64];
    InterfaceInfo list[4];
    int type = -1;

    CHECK(ParseUrl("https://example.com/x", &type, buf, (int)sizeof buf) == 0);
    CHECK(type == PROXY_TYPE_HTTPS && strcmp(buf, "example.com") == 0);
    CHECK(IsPrivateIPV4("192.168.1.1") == 1);
    CHECK(IsSameSubnet("10.0.0.1", "10.0.0.2", "255.255.255.0") == 1);
    memset(list, 0, sizeof list);
    /* The sandbox has loopback alone, which is never listed. */
    CHECK(GetInterfaceInfo(list, 4, IFLIST_ALL) == 0);
    CHECK(VELKProxyIsNeedProxy("127.0.0.1") == 0);
    memset(buf, 'x', sizeof buf);
    /* Unlike VELKProxyGetAddr, which writes an empty text with its 0, this 0 leaves the buffer
       untouched. */
    CHECK(VELKProxyGetAddrByUrl("http://10.1.2.3/", buf, (int)sizeof buf) == 0 && buf[0] == 'x');
}

/* The function of VELKPROXY_4.1, with arrays of const texts as C has them;
 * run last, as it writes the configuration. */
static void keyed_save(void) {
    const char *keys[] = {"http_host", "http_port"};
    const char *values[] = {"proxy.lan", "3128"};
    char buf[32];

    CHECK(VELKProxyKeysApply(keys, values, 0) == -1);
    CHECK(VELKProxyKeysApply(keys, values, 2) == 0);
    /* Host and port are saved, but the proxy is still off, so the answer stays 0 until
       proxy_enabled is saved. */
    CHECK(VELKProxyGetAddr(PROXY_TYPE_HTTP, buf, (int)sizeof buf) == 0);
    keys[0] = "proxy_enabled";
    values[0] = "yes";
    /* A count of 1 passes only the reused first slot; http_port in the second is not applied
       again. */
    CHECK(VELKProxyKeysApply(keys, values, 1) == 0);
    CHECK(VELKProxyGetAddr(PROXY_TYPE_HTTP, buf, (int)sizeof buf) == 1);
    CHECK(strcmp(buf, "proxy.lan:3128") == 0);
    CHECK(VELKProxyGetProxyUrl("http://", buf, (int)sizeof buf) == 1);
    CHECK(strcmp(buf, "http://proxy.lan:3128") == 0);
}

/* The handle of VELKPROXY_4.3, an incomplete type in C, after the save. */
static void handle(void) {
    /* Needs the host, port and switch saved by keyed_save(). */
    VELK_PROXY_RESOLVER *resolver = VELKProxyResolverOpen();
    char buf[32];

    CHECK(resolver != NULL);
    CHECK(VELKProxyResolverGetProxyUrl(resolver, "http://203.0.113.7/", buf, (int)sizeof buf) == 1);
    CHECK(strcmp(buf, "http://proxy.lan:3128") == 0);
    CHECK(VELKProxyResolverIsNeedProxy(resolver, "10.1.2.3") == 0);
    CHECK(VELKProxyResolverIsNeedProxy(NULL, "10.1.2.3") == -1);
    CHECK(VELKProxyLastStatus() == PROXY_ERR_PARAM);
    VELKProxyResolverClose(resolver);
    VELKProxyResolverClose(NULL);
}

int main(void) {
    ConfKV *kv;

    /* Callers allocate arrays of this struct themselves, as network() does, so a change of size
       would break programs already built. */
    CHECK(sizeof(InterfaceInfo) == 132);
    CHECK(strcmp(VELKProxyStrError(PROXY_ERR_WRITE_DEVICE), "Write data to the device failed") ==
          0);
    CHECK(FileExist(NULL) == 0);

    /* Must come before keyed_save(), after which the file exists and the list would not be NULL. */
    kv = ConfFile2List("/etc/proxy.conf");
    CHECK(kv == NULL);
    ConfListFree(kv);

    records();
    queries();
    network();
    keyed_save();
    handle();

    if (failures == 0) printf("1 passed, 0 failed\n");
    /* Returns 1 for any number of failures; the count itself could wrap to a status of 0, as at
       256. */
    return failures == 0 ? 0 : 1;
}
