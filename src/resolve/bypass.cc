// The bypass decision and the URL resolution built on it.
#include "resolve/bypass.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/owners.h"
#include "base/result.h"
#include "net/address.h"
#include "net/interfaces.h"
#include "resolve/interface_walk.h"
#include "resolve/parse_url.h"
#include "resolve/policy.h"
#include "resolve/proxy_query.h"
#include "velkproxy.h"

namespace velk::resolve {
namespace {

// fc00::/6 as network and mask: unique local, link-local, site-local and
// multicast addresses.
constexpr char kLocalV6[] = "fc00::0";

struct AddrInfoDeleter {
    void operator()(addrinfo *ai) const noexcept { freeaddrinfo(ai); }
};
using UniqueAddrInfo = std::unique_ptr<addrinfo, AddrInfoDeleter>;

// The IPv4 answers before `end` against an interface's subnet, as
// IsSameSubnet tests their texts.  IPv6 ones never match: interface
// addresses are IPv4, and IsSameSubnet answers 0 across families.
class AnswersBefore final : public SubnetTest {
public:
    AnswersBefore(const addrinfo *head, const addrinfo *end) noexcept : head_(head), end_(end) {}

    bool OnSubnet(const in_addr &addr, const in_addr &mask) const noexcept override {
        for (const addrinfo *ai = head_; ai != end_; ai = ai->ai_next) {
            if (ai->ai_family != AF_INET) continue;
            const auto *sin = reinterpret_cast<const sockaddr_in *>(ai->ai_addr);
            if (net::SameSubnetV4(sin->sin_addr, addr, mask)) return true;
        }
        return false;
    }

private:
    const addrinfo *head_;
    const addrinfo *end_;
};

}  // namespace

int DecideBypass(net::Kernel &kernel, const addrinfo *answers) noexcept {
    // The listing's steps that can fail come first: a failing listing fails
    // the decision even for a private address.
    net::InterfaceScan scan(kernel);
    if (scan.Open(IFLIST_NO_SLAVE) != Result::kOk) return -1;

    // In the resolver's order, the first entry that decides without the
    // interfaces: a private or local address (0) or another family (-1).
    // Every IPv4 address before it may still be on a running interface's
    // subnet, which bypasses as well.
    int answer = 1;
    bool anyV4 = false;
    const addrinfo *ai = answers;
    for (; ai != nullptr; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET) {
            if (net::InPrivateRange(reinterpret_cast<const sockaddr_in *>(ai->ai_addr)->sin_addr)) {
                answer = 0;
                break;
            }
            anyV4 = true;
        } else if (ai->ai_family == AF_INET6) {
            char text[64];
            inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 *>(ai->ai_addr)->sin6_addr,
                      text, sizeof text);
            if (IsSameSubnet(text, kLocalV6, kLocalV6) != 0) {
                answer = 0;
                break;
            }
        } else {
            answer = -1;
            break;
        }
    }
    if (answer == 0 || !anyV4) return answer;
    return AnyRunningOnSubnet(scan, AnswersBefore(answers, ai)) ? 0 : answer;
}

int NeedProxy(const Policy &policy, const char *host) noexcept {
    // The host is neither resolved nor looked at with the switch off.
    if (!policy.On(PROXY_SETTING_BYPASS_ENABLED)) return 1;
    addrinfo hints{};
    hints.ai_flags = AI_PASSIVE;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *list = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &list) != 0) return -1;
    UniqueAddrInfo answers(list);
    return DecideBypass(net::RealKernel(), answers.get());
}

}  // namespace velk::resolve

using namespace velk;

extern "C" VELKPROXY_API int VELKProxyIsNeedProxy(const char *host) noexcept {
    resolve::Policy policy;
    if (policy.Load() != Result::kOk) return -1;
    return resolve::NeedProxy(policy, host);
}

extern "C" VELKPROXY_API int VELKProxyGetAddrByUrl(const char *url, char *buf, int size) noexcept {
    if (url == nullptr || buf == nullptr || size <= 0) return -1;
    std::size_t length = std::strlen(url);
    // The host buffer's size must be representable as ParseUrl's int.
    if (length >= static_cast<std::size_t>(INT_MAX)) return -1;
    MallocPtr<char> host(static_cast<char *>(std::malloc(length + 1)));
    // ParseUrl without its copy of the URL, which it only reads.
    if (!host) return -1;
    int type = PROXY_TYPE_HTTP;
    if (resolve::ParseUrlText({url, length}, &type, host.get(), static_cast<int>(length + 1)) !=
        Result::kOk)
        return -1;
    // One reading answers the bypass decision and the address query alike.
    resolve::Policy policy;
    if (policy.Load() != Result::kOk) return -1;
    int need = resolve::NeedProxy(policy, host.get());
    if (need <= 0) return need;
    return resolve::AddressAnswer(policy, type, buf, size);
}
