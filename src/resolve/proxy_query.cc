// The address and credential queries: ready-made "a:b" texts for clients.
#include <cstddef>
#include <cstring>

#include "internal/owners.h"
#include "record/keys.h"
#include "velkproxy.h"

namespace velk {
namespace {

// Writes "first:second" whole when it fits into `size` bytes; a text is
// never shortened, so one that does not fit leaves `buf` untouched.
int WriteJoined(char *buf, int size, const char *first, const char *second) noexcept {
    std::size_t first_len = std::strlen(first);
    std::size_t second_len = std::strlen(second);
    if (static_cast<std::size_t>(size) < first_len + second_len + 2) return -1;
    std::memcpy(buf, first, first_len);
    buf[first_len] = ':';
    std::memcpy(buf + first_len + 1, second, second_len);
    buf[first_len + 1 + second_len] = '\0';
    return 1;
}

}  // namespace
}  // namespace velk

using namespace velk;

// The records are owned locally, so every path releases them: the server
// record first, as it was loaded last.
extern "C" VELKPROXY_API int VELKProxyGetAddr(int type, char *buf, int size) noexcept {
    UniqueProxySetting setting(VELKProxySettingInit());
    if (!setting) return -1;
    // Tested after the load: a call with a bad size still reads the
    // configuration, as every call does.
    if (size <= 0 || buf == nullptr) return -1;

    int enabled = 0;
    int adv = 0;
    if (VELKProxySettingAttrBoolGet(setting.get(), PROXY_SETTING_ENABLED, &enabled) < 0 ||
        VELKProxySettingAttrBoolGet(setting.get(), PROXY_SETTING_ADV_ENABLED, &adv) < 0)
        return -1;
    if (enabled == 0) {
        buf[0] = '\0';
        return 0;
    }

    // Without a proxy of its own for HTTPS, every type goes through the HTTP
    // proxy, an unknown one included.
    int server = PROXY_TYPE_HTTP;
    if (adv != 0) {
        if (!record::IsInfoType(type)) return -1;
        server = type;
    }
    UniqueProxyInfo info(VELKProxyInfoInit(server));
    if (!info) return -1;

    const char *host = VELKProxyInfoAttrGet(info.get(), PROXY_INFO_HOST);
    const char *port = VELKProxyInfoAttrGet(info.get(), PROXY_INFO_PORT);
    if (host == nullptr || port == nullptr) return -1;
    if (host[0] == '\0') {
        buf[0] = '\0';
        return 0;
    }
    // A missing port key got the default at loading; a present empty one
    // gets it here.
    if (port[0] == '\0') port = record::kInfoKeys[server].default_port;
    return WriteJoined(buf, size, host, port);
}

extern "C" VELKPROXY_API int VELKProxyGetAuth(char *buf, int size) noexcept {
    UniqueProxySetting setting(VELKProxySettingInit());
    if (!setting) return -1;
    if (size <= 0 || buf == nullptr) return -1;

    // The texts come before the switches: a record without its texts is a
    // failure whatever the switches say.
    const char *user = VELKProxySettingAttrStrGet(setting.get(), PROXY_SETTING_USER);
    const char *pwd = VELKProxySettingAttrStrGet(setting.get(), PROXY_SETTING_PWD);
    if (user == nullptr || pwd == nullptr) return -1;

    int enabled = 0;
    int auth = 0;
    if (VELKProxySettingAttrBoolGet(setting.get(), PROXY_SETTING_ENABLED, &enabled) < 0 ||
        VELKProxySettingAttrBoolGet(setting.get(), PROXY_SETTING_AUTH_ENABLED, &auth) < 0)
        return -1;
    if (enabled == 0 || auth == 0) {
        buf[0] = '\0';
        return 0;
    }
    return WriteJoined(buf, size, user, pwd);
}
