// The bypass decision and the URL resolution built on it.
#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "internal/owners.h"
#include "net/address.h"
#include "velkproxy.h"

namespace {

constexpr int kMaxInterfaces = 32;
// fc00::/6 as network and mask: unique local, link-local, site-local and
// multicast addresses.
constexpr char kLocalV6[] = "fc00::0";

struct SettingDeleter {
    void operator()(VELK_PROXY_SETTING *rec) const noexcept { VELKProxySettingFree(rec); }
};

}  // namespace

extern "C" VELKPROXY_API int VELKProxyIsNeedProxy(const char *host) noexcept {
    char text[64] = {};
    InterfaceInfo interfaces[kMaxInterfaces];
    std::memset(interfaces, 0, sizeof interfaces);
    // Declared before the record so that the record is released first.
    velk::UniqueAddrInfo answers;

    std::unique_ptr<VELK_PROXY_SETTING, SettingDeleter> setting(VELKProxySettingInit());
    if (!setting) return -1;
    int bypass = 0;
    if (VELKProxySettingAttrBoolGet(setting.get(), PROXY_SETTING_BYPASS_ENABLED, &bypass) < 0)
        return -1;
    if (bypass == 0) return 1;

    addrinfo hints{};
    hints.ai_flags = AI_PASSIVE;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *list = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &list) != 0) return -1;
    answers.reset(list);

    // Listed once, before any address is tested: a failing enumeration
    // fails the decision even for a private address.
    int count = GetInterfaceInfo(interfaces, kMaxInterfaces, IFLIST_NO_SLAVE);
    if (count < 0) return -1;

    for (const addrinfo *ai = answers.get(); ai != nullptr; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET) {
            const auto *sin = reinterpret_cast<const sockaddr_in *>(ai->ai_addr);
            inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text);
            // The private test on a scratch copy of our own: no heap copy
            // that could fail and turn a private address into a public one.
            char scratch[sizeof text];
            std::memcpy(scratch, text, sizeof text);
            if (velk::net::InPrivateRange(scratch)) return 0;
        } else if (ai->ai_family == AF_INET6) {
            const auto *sin6 = reinterpret_cast<const sockaddr_in6 *>(ai->ai_addr);
            inet_ntop(AF_INET6, &sin6->sin6_addr, text, sizeof text);
            if (IsSameSubnet(text, kLocalV6, kLocalV6) != 0) return 0;
        } else {
            return -1;
        }
        for (int i = 0; i < count; ++i) {
            const InterfaceInfo &info = interfaces[i];
            if ((info.ifFlags & IFF_UP) != 0 && info.linkStatus != 0 &&
                IsSameSubnet(text, info.szAddr, info.szNetmask) != 0)
                return 0;
        }
    }
    return 1;
}

extern "C" VELKPROXY_API int VELKProxyGetAddrByUrl(const char *url, char *buf, int size) noexcept {
    if (url == nullptr || buf == nullptr || size <= 0) return -1;
    std::size_t length = std::strlen(url);
    // The host buffer's size must be representable as ParseUrl's int.
    if (length >= static_cast<std::size_t>(INT_MAX)) return -1;
    velk::MallocPtr<char> host(static_cast<char *>(std::malloc(length + 1)));
    int type = PROXY_TYPE_HTTP;
    if (ParseUrl(url, &type, host.get(), static_cast<int>(length + 1)) < 0) return -1;
    int need = VELKProxyIsNeedProxy(host.get());
    if (need < 0) return -1;
    if (need == 0) return 0;
    return VELKProxyGetAddr(type, buf, size);
}
