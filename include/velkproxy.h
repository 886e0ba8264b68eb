// SPDX-License-Identifier: MIT
/*
 * velkproxy: the appliance's outbound proxy configuration and the queries
 * that client programs make before they open a connection.
 *
 * Contract for every function below:
 *  - Results are plain integers (or a pointer for loads and getters).  The
 *    queries answer 1 when a text was written, 0 when there is nothing to
 *    use, -1 on a bad argument or a failure.  Setters, switch getters and
 *    saves answer 0 or -1; releases always answer 0; the address tests
 *    answer 1 or 0, never -1; the cache refresh answers a status code.
 *  - Records and lists handed out are owned by the caller and released with
 *    the matching Free function, exactly once.  Texts that a getter returns
 *    stay owned by the record: valid until the next setter call on that
 *    attribute or the record's release.  VELKProxyStrError's texts are
 *    static and never released.
 *  - Output goes into caller buffers with an explicit size; a text is never
 *    shortened to fit.  A pointer that a function does not test must be
 *    supplied by the caller (noted at the function).
 *  - No state of the configuration is kept in memory between calls (each
 *    thread keeps only its status and its taken-apart copy of the last
 *    no_proxy list it matched); each call reads the configuration anew,
 *    through the one thing kept: the cache file /tmp/velkproxy.conf, a copy
 *    of /etc/proxy.conf.  The cache is rebuilt when it is missing or cannot
 *    be trusted, after every save, and by ConfCacheUpdate (which `velkproxy
 *    watch` calls whenever /etc/proxy.conf changes); a hand edit is seen
 *    from the next rebuild on, but a cache without a line never hides a
 *    file that can be read.
 *  - A configuration that exists but cannot be read (nor a trusted cache)
 *    fails every query with -1 and PROXY_ERR_CONF_UNREAD; the loads answer
 *    the defaults and set the same status.  Anything at /etc/proxy.conf but
 *    a regular file that the caller can read counts so: a directory, a FIFO,
 *    a device, a link to nothing.  Only nothing at all there is no
 *    configuration, whose values are the defaults.
 *  - Files: /etc/proxy.conf (key=value lines), /etc/proxy.conf_NEW (a save's
 *    temporary file), /tmp/velkproxy.conf (the read cache).  Failures of the
 *    store and of the saves are also logged at LOG_ERR.
 */
#ifndef VELKPROXY_H
#define VELKPROXY_H

#if defined(VELKPROXY_BUILDING)
#define VELKPROXY_API __attribute__((visibility("default")))
#else
#define VELKPROXY_API
#endif

#ifdef __cplusplus
#define VELKPROXY_NOEXCEPT noexcept
extern "C" {
#else
#define VELKPROXY_NOEXCEPT
#endif

/* Status codes of the configuration store; see VELKProxyStrError. */
#define PROXY_ERR_NONE 0
#define PROXY_ERR_PARAM 1
#define PROXY_ERR_NO_STORAGE 2
#define PROXY_ERR_ALLOC 3
#define PROXY_ERR_PATH_NOT_FOUND 4
#define PROXY_ERR_FILE_NOT_FOUND 5
#define PROXY_ERR_FILE_EXISTS 6
#define PROXY_ERR_OPEN_FILE 7
#define PROXY_ERR_READ_DEVICE 8
#define PROXY_ERR_WRITE_DEVICE 9
#define PROXY_ERR_CREATE_FILE 10
#define PROXY_ERR_UNKNOWN 99

/* Proxy types. */
#define PROXY_TYPE_HTTP 0
#define PROXY_TYPE_HTTPS 1

/* Server record attributes. */
#define PROXY_INFO_HOST 0
#define PROXY_INFO_PORT 1

/* Policy record switches (VELKProxySettingAttrBool*). */
#define PROXY_SETTING_ENABLED 0
#define PROXY_SETTING_ADV_ENABLED 1
#define PROXY_SETTING_BYPASS_ENABLED 2
#define PROXY_SETTING_AUTH_ENABLED 3
/* Policy record texts (VELKProxySettingAttrStr*). */
#define PROXY_SETTING_USER 0
#define PROXY_SETTING_PWD 1

/* Interface listing modes of GetInterfaceInfo. */
#define IFLIST_NO_MASTER 1
#define IFLIST_NO_SLAVE 2
#define IFLIST_ALL 3

/* One key=value line of the configuration, in file order. */
typedef struct ConfKV {
    char *szKey;
    char *szValue;
    struct ConfKV *pNext;
} ConfKV;

/* Host and port of the HTTP or of the HTTPS proxy; each member is one row
 * of the library's key table for each proxy type. */
typedef struct VELK_PROXY_INFO {
    char *szHost;
    char *szPort;
} VELK_PROXY_INFO;

/* The policy: its switches (0 off, anything else on), user and password.
 * Each member is one row of the library's key table. */
typedef struct VELK_PROXY_SETTING {
    int blProxyEnabled;
    int blAdvEnabled;
    int blBypassEnabled;
    int blAuthEnabled;
    char *szUser;
    char *szPwd;
} VELK_PROXY_SETTING;

/* One usable interface; 132 bytes.  The library never clears a record:
 * zero the array before the call. */
typedef struct InterfaceInfo {
    char szName[16];
    unsigned char hwAddr[6];
    char szAddr[16];
    unsigned char reserved1[54];
    int linkStatus; /* 2 when running, else 0 */
    int ifFlags;    /* the 16-bit flag word, sign-extended */
    unsigned char reserved2[12];
    char szNetmask[20];
} InterfaceInfo;

/* The fixed English message of a status code; never null, never released.
 * Codes outside 0..10 give "Unknown error". */
VELKPROXY_API const char *VELKProxyStrError(int code) VELKPROXY_NOEXCEPT;

/* The configuration's key=value lines as a new list, read from the cache
 * /tmp/velkproxy.conf (rebuilt first when it cannot be opened).  `path` is
 * not used.  Null when there is no such line or the read failed.  Release
 * with ConfListFree. */
VELKPROXY_API ConfKV *ConfFile2List(const char *path) VELKPROXY_NOEXCEPT;
/* Releases a whole list; null is accepted. */
VELKPROXY_API void ConfListFree(ConfKV *list) VELKPROXY_NOEXCEPT;

/* 1 when `path` names an existing regular file (links followed), else 0. */
VELKPROXY_API int FileExist(const char *path) VELKPROXY_NOEXCEPT;
/* Copies /etc/proxy.conf into the cache with /bin/cp in a child process.
 * -1 when the child could not be created or waited for, else its raw wait
 * status (0 for a copy that exited 0). */
VELKPROXY_API int ConfFileCopy(void) VELKPROXY_NOEXCEPT;
/* Rebuilds the cache: PROXY_ERR_NONE, PROXY_ERR_WRITE_DEVICE or
 * PROXY_ERR_CREATE_FILE. */
VELKPROXY_API int ConfCacheUpdate(void) VELKPROXY_NOEXCEPT;

/* Server record of `type` (PROXY_TYPE_HTTP or PROXY_TYPE_HTTPS) loaded from
 * the configuration; null for another type or when memory runs out. */
VELKPROXY_API VELK_PROXY_INFO *VELKProxyInfoInit(int type) VELKPROXY_NOEXCEPT;
/* Releases a server record; null is accepted; always 0. */
VELKPROXY_API int VELKProxyInfoFree(VELK_PROXY_INFO *rec) VELKPROXY_NOEXCEPT;
/* The record's own text for PROXY_INFO_HOST or PROXY_INFO_PORT, or null. */
VELKPROXY_API const char *VELKProxyInfoAttrGet(VELK_PROXY_INFO *rec, int which) VELKPROXY_NOEXCEPT;
/* Replaces a text with a copy of `text` (which may be the current text).
 * 0, or -1 with the record unchanged. */
VELKPROXY_API int VELKProxyInfoAttrSet(VELK_PROXY_INFO *rec, int which,
                                       const char *text) VELKPROXY_NOEXCEPT;

/* Policy record loaded from the configuration; null only when memory runs
 * out. */
VELKPROXY_API VELK_PROXY_SETTING *VELKProxySettingInit(void) VELKPROXY_NOEXCEPT;
/* Releases a policy record; null is accepted; always 0. */
VELKPROXY_API int VELKProxySettingFree(VELK_PROXY_SETTING *rec) VELKPROXY_NOEXCEPT;
/* Stores switch `which` (a PROXY_SETTING_* switch) into *value: 0, or -1
 * writing nothing. */
VELKPROXY_API int VELKProxySettingAttrBoolGet(VELK_PROXY_SETTING *rec, int which,
                                              int *value) VELKPROXY_NOEXCEPT;
/* Stores `value` unchanged into switch `which`: 0, or -1. */
VELKPROXY_API int VELKProxySettingAttrBoolSet(VELK_PROXY_SETTING *rec, int which,
                                              int value) VELKPROXY_NOEXCEPT;
/* The record's own text for PROXY_SETTING_USER or PROXY_SETTING_PWD. */
VELKPROXY_API const char *VELKProxySettingAttrStrGet(VELK_PROXY_SETTING *rec,
                                                     int which) VELKPROXY_NOEXCEPT;
/* Replaces a text with a copy of `text`: 0, or -1 with the record unchanged. */
VELKPROXY_API int VELKProxySettingAttrStrSet(VELK_PROXY_SETTING *rec, int which,
                                             const char *text) VELKPROXY_NOEXCEPT;

/* Saves a server record under `type` into /etc/proxy.conf and refreshes the
 * cache; every other key is kept.  0, or -1.  The record is not changed. */
VELKPROXY_API int VELKProxyInfoApply(int type, VELK_PROXY_INFO *rec) VELKPROXY_NOEXCEPT;
/* Saves a policy record the same way.  0, or -1. */
VELKPROXY_API int VELKProxySettingApply(VELK_PROXY_SETTING *rec) VELKPROXY_NOEXCEPT;

/* Since 4.1 (version node VELKPROXY_4.1).  Changes `count` keys of the
 * records in /etc/proxy.conf: keys[i] takes values[i].  Under the lock that
 * serialises saves, each record that a key belongs to is loaded from the
 * file as it stands then, its keys are changed and all of them are saved in
 * one rename, so that a change made meanwhile by another save is kept and
 * no reader sees some of the changes without the others.  The file then
 * holds each touched record's keys first (the policy record's, then the
 * HTTP and the HTTPS server record's), then every other line as before.
 * The keys are those of the configuration: the policy record's (proxy_user,
 * proxy_pwd, proxy_enabled, adv_enabled, bypass_enabled, auth_enabled; a
 * switch takes "yes" or "no" in any case) and those of the server records
 * (http_host, http_port, https_host, https_port), and the keys that only
 * the queries read (no_proxy), written after the records' keys and only
 * those given.  A key given twice takes its last value.  0 when saved and
 * the cache refreshed; failures are logged as VELKProxySettingApply logs
 * them when a policy key or a query's key is among the keys, else as
 * VELKProxyInfoApply does.  -1 (PROXY_ERR_PARAM) without reading or writing
 * anything for null arrays, a count below 1, a null key or value, an unknown
 * key, another switch text or a value that VELKProxyCheckValue refuses
 * (since 4.2; it names why); the one difference: a switch in another case
 * than "yes" or "no", which this save writes in lower case.  -1 after any
 * failure of the save. */
VELKPROXY_API int VELKProxyKeysApply(const char *const *keys, const char *const *values,
                                     int count) VELKPROXY_NOEXCEPT;

/* 1 when addr1 and addr2 agree in every bit set in mask (three address
 * texts of one family; a mask is an address text), else 0. */
VELKPROXY_API int IsSameSubnet(const char *addr1, const char *addr2,
                               const char *mask) VELKPROXY_NOEXCEPT;
/* The same over three 16-byte IPv6 network forms; none may be null. */
VELKPROXY_API int IsSameSubnetV6(const unsigned char *addr1, const unsigned char *addr2,
                                 const unsigned char *mask) VELKPROXY_NOEXCEPT;
/* 1 when the text's first two numbers lie in 10/8, 127/8, 169.254/16,
 * 172.16/12 or 192.168/16, else 0. */
VELKPROXY_API int IsPrivateIPV4(const char *ip) VELKPROXY_NOEXCEPT;

/* Fills up to `max` records of `list` (which may be null: count only) with
 * the usable interfaces for `mode`, sorted by name.  The count, or -1. */
VELKPROXY_API int GetInterfaceInfo(InterfaceInfo *list, int max, int mode) VELKPROXY_NOEXCEPT;

/* Takes the proxy type and the host out of `url`.  `type` must point to
 * writable storage.  0, or -1 (host untouched). */
VELKPROXY_API int ParseUrl(const char *url, int *type, char *host, int size) VELKPROXY_NOEXCEPT;

/* "host:port" of the proxy that serves `type` into `buf` of `size` bytes:
 * 1 written, 0 nothing to use (empty text), -1 (buf untouched). */
VELKPROXY_API int VELKProxyGetAddr(int type, char *buf, int size) VELKPROXY_NOEXCEPT;
/* "user:password" when the proxy and authentication are on; as above. */
VELKPROXY_API int VELKProxyGetAuth(char *buf, int size) VELKPROXY_NOEXCEPT;
/* 1 use the proxy, 0 reach `host` directly, -1 failure.  Every IPv4 address
 * of a running interface counts for its subnet, not only the one that
 * GetInterfaceInfo gives.  `host` is a name
 * (one final dot names the same host), an IPv4 address or an IPv6 address,
 * bracketed or not, with its zone after "%", or after "%25" as URLs write
 * it when a zone follows; a host with a port, a blank or another delimiter
 * of URLs answers -1 (PROXY_ERR_PARAM) instead of being looked up as a
 * name. */
VELKPROXY_API int VELKProxyIsNeedProxy(const char *host) VELKPROXY_NOEXCEPT;
/* The proxy for `url` into `buf`: 1 written, 0 no proxy (a bypassed host
 * leaves buf untouched; a proxy switched off writes the empty text), -1. */
VELKPROXY_API int VELKProxyGetAddrByUrl(const char *url, char *buf, int size) VELKPROXY_NOEXCEPT;

/* Since 4.1 (version node VELKPROXY_4.1): why a call failed.
 *
 * Each thread has a status of its own, in the manner of errno.  Every call
 * of a function above that can fail (all but VELKProxyStrError, the
 * releases, FileExist and the address tests) sets it: PROXY_ERR_NONE when
 * the call succeeded, else the reason of its -1, null or failure status.
 * A configuration that exists but cannot be read makes every query answer -1
 * with PROXY_ERR_CONF_UNREAD; a load then gives its record of defaults with
 * the same status.  The reasons are the status codes above and these: */
#define PROXY_ERR_NO_HOST 11     /* the bypass decision was given no host */
#define PROXY_ERR_CONF_UNREAD 12 /* something at /etc/proxy.conf was not read */
#define PROXY_ERR_INTERFACES 13  /* the network interfaces cannot be listed */
#define PROXY_ERR_RESOLVER 14    /* the resolver failed (not an unknown name) */
#define PROXY_ERR_BUFFER_SIZE 15 /* the answer does not fit; see VELKProxyLastNeed */

/* The calling thread's status of its last such call. */
VELKPROXY_API int VELKProxyLastStatus(void) VELKPROXY_NOEXCEPT;
/* After PROXY_ERR_BUFFER_SIZE, the size in bytes (its NUL included) of a
 * buffer that the answer fits, for the configuration as that call read it;
 * else 0. */
VELKPROXY_API int VELKProxyLastNeed(void) VELKPROXY_NOEXCEPT;
/* The fixed English message of any status code: VELKProxyStrError's for
 * 0..10 and 99, a message of its own for each code since 4.1, "Unknown
 * error" for the rest.  Never null, never released. */
VELKPROXY_API const char *VELKProxyStatusText(int code) VELKPROXY_NOEXCEPT;

/* Since 4.1 (version node VELKPROXY_4.1): the whole route for `url` as one
 * text that clients take, from one reading of the configuration, so that
 * the decision, the proxy and its credential never come from two versions
 * of it.  The decision is VELKProxyGetAddrByUrl's, except that the host is
 * not resolved while no proxy serves the URL (the answer is then direct
 * whatever the decision would say); "http://" or "https://" alone asks for
 * no decision and gets the proxy of its type.  Into `buf` of `size` bytes,
 * whole or not at all:
 *   1  "http://host:port", or "http://user:password@host:port" while
 *      authentication is on (user and password percent-encoded: every byte
 *      but letters, digits and "-._~"); an IPv6 host in brackets, its
 *      zone's "%" written "%25";
 *   0  "direct://": connect directly (a bypassed host, the proxy switched
 *      off, no proxy host for the URL's type);
 *  -1  buf untouched: a bad argument, a failed decision, a configuration
 *      that exists but cannot be read, a route that would carry a value
 *      that VELKProxyCheckValue refuses (the proxy's host or port, or the
 *      user while authentication is on: PROXY_ERR_PARAM), or a text that
 *      does not fit (PROXY_ERR_BUFFER_SIZE, with the size that would fit in
 *      VELKProxyLastNeed).  VELKProxyGetAddr, VELKProxyGetAuth and
 *      VELKProxyGetAddrByUrl hand out the texts as the records hold them. */
VELKPROXY_API int VELKProxyGetProxyUrl(const char *url, char *buf, int size) VELKPROXY_NOEXCEPT;

/* Since 4.2 (version node VELKPROXY_4.2): whether `value` can stand for the
 * configuration key `key` ("http_host", "proxy_user", ...), by the rules
 * that velkproxy set, the Python binding's saves and the command's bridges
 * share, in their words.  Reads nothing.  Into `buf` of `size` bytes, whole
 * or not at all:
 *   0  "": the value can stand (any text for a key without a rule);
 *   1  why not, as "KEY: 'VALUE' WHY" (for no_proxy "no_proxy: entry
 *      'ENTRY' WHY", its first entry that matches nothing), or as "the
 *      value of KEY WHY" for the password and for a value holding a line
 *      feed, which are never echoed; control characters are written \r,
 *      \t or \xHH.  WHY is one of "holds a line feed", "takes yes or no"
 *      (a switch: exactly yes or no), "holds a colon" (proxy_user), "is not
 *      a port number (1 to 65535)" (a port: empty for the default, else at
 *      most five digits), the host's and the no_proxy entry's reasons
 *      (velkproxy(1), set);
 *  -1  buf untouched: a null argument, a size below 1 or a key that the
 *      configuration does not have (PROXY_ERR_PARAM), or a text that does
 *      not fit (PROXY_ERR_BUFFER_SIZE, the size in VELKProxyLastNeed). */
VELKPROXY_API int VELKProxyCheckValue(const char *key, const char *value, char *buf,
                                      int size) VELKPROXY_NOEXCEPT;

/* Since 4.3 (version node VELKPROXY_4.3): a decision handle for callers
 * that ask often.  Its answers, their texts, VELKProxyLastStatus,
 * VELKProxyLastNeed and the buffer rules are those of VELKProxyGetProxyUrl
 * and VELKProxyIsNeedProxy at the same moment; a null handle answers -1
 * (PROXY_ERR_PARAM).  What it keeps between calls, and why that is still
 * what the calls would read:
 *  - the configuration as read, read again when the cache that it came
 *    from was replaced, removed or changed (its file, link count, owner,
 *    mode, size and times to the nanosecond), or when the effective user
 *    or group changed; a reading of a file changed within the last moments
 *    (a change within the same tick of the file times could go unseen) is
 *    not kept, nor one that was not of a trusted, unmarked cache;
 *  - the interfaces as listed, listed again when the kernel announced a
 *    change of a link or of an address (an rtnetlink socket drained
 *    without blocking on each call), lost announcements or a failed
 *    socket; in a child after fork a socket of its own.
 * Names are resolved on every call.  Differences from the calls: a handle
 * holds two descriptors, so that in a process out of descriptors it still
 * answers where the calls fail; it answers for the network namespace that
 * it was opened in; a file mounted over the cache's path is not noticed.  A
 * handle is used by one thread at a time: each thread opens its own. */
typedef struct VELK_PROXY_RESOLVER VELK_PROXY_RESOLVER;
/* A new handle, or null (PROXY_ERR_NO_STORAGE).  Reads nothing yet. */
VELKPROXY_API VELK_PROXY_RESOLVER *VELKProxyResolverOpen(void) VELKPROXY_NOEXCEPT;
/* VELKProxyGetProxyUrl through `resolver`. */
VELKPROXY_API int VELKProxyResolverGetProxyUrl(VELK_PROXY_RESOLVER *resolver, const char *url,
                                               char *buf, int size) VELKPROXY_NOEXCEPT;
/* VELKProxyIsNeedProxy through `resolver`. */
VELKPROXY_API int VELKProxyResolverIsNeedProxy(VELK_PROXY_RESOLVER *resolver,
                                               const char *host) VELKPROXY_NOEXCEPT;
/* Releases `resolver` and what it holds; a null handle is ignored. */
VELKPROXY_API void VELKProxyResolverClose(VELK_PROXY_RESOLVER *resolver) VELKPROXY_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* VELKPROXY_H */
