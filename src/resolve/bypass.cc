// SPDX-License-Identifier: MIT
// The bypass decision: a host resolved, then tested against the list, the
// ranges and the running interfaces' subnets.
#include "resolve/bypass.h"

#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>

#include "base/call_status.h"
#include "base/result.h"
#include "net/address_ranges.h"
#include "net/interfaces.h"
#include "record/value_rules.h"
#include "resolve/interface_walk.h"
#include "resolve/no_proxy_entry.h"
#include "resolve/no_proxy_list.h"
#include "resolve/policy.h"
#include "resolve/resolver.h"
#include "velkproxy.h"

namespace velk::resolve {
namespace {

// The IPv4 address that a client reaches for a resolver entry: its own for
// AF_INET, the embedded one of an IPv4-mapped IPv6 address (::ffff:a.b.c.d).
// False for every other entry.
bool AsV4(const addrinfo *ai, in_addr &out) noexcept {
    if (ai->ai_family == AF_INET) {
        out = reinterpret_cast<const sockaddr_in *>(ai->ai_addr)->sin_addr;
        return true;
    }
    if (ai->ai_family != AF_INET6) return false;
    const in6_addr &v6 = reinterpret_cast<const sockaddr_in6 *>(ai->ai_addr)->sin6_addr;
    if (!IN6_IS_ADDR_V4MAPPED(&v6)) return false;
    std::memcpy(&out, v6.s6_addr + 12, sizeof out);
    return true;
}

struct AddrInfoDeleter {
    void operator()(addrinfo *ai) const noexcept { freeaddrinfo(ai); }
};
using UniqueAddrInfo = std::unique_ptr<addrinfo, AddrInfoDeleter>;

// The IPv4 answers before `end`, mapped ones included, against an
// interface's subnet.  Other IPv6 ones never match: interface addresses are
// IPv4, and IsSameSubnet answers 0 across families.
class AnswersBefore final : public SubnetTest {
public:
    AnswersBefore(const addrinfo *head, const addrinfo *end) noexcept : head_(head), end_(end) {}

    bool OnSubnet(const in_addr &addr, const in_addr &mask) const noexcept override {
        for (const addrinfo *ai = head_; ai != end_; ai = ai->ai_next) {
            in_addr v4;
            if (AsV4(ai, v4) && net::SameSubnetV4(v4, addr, mask)) return true;
        }
        return false;
    }

private:
    const addrinfo *head_;
    const addrinfo *end_;
};

// The decision for a host whose resolution failed with `error`, leaving
// `errnoAfter` (errno cleared before the call).
int UnresolvedAnswer(int error, int errnoAfter) noexcept {
    // The C library reports a lookup that this machine's want of memory or
    // descriptors stopped as a name without an address; errno tells.
    switch (errnoAfter) {
        case ENOMEM:
        case ENOBUFS:
            return FailWith(PROXY_ERR_NO_STORAGE);
        case EMFILE:
        case ENFILE:
            return FailWith(PROXY_ERR_RESOLVER);
    }
    switch (error) {
        // No such name or no address for it, or a resolver that cannot
        // answer: the host cannot be reached directly, only the proxy can
        // reach it.
        case EAI_NONAME:
        case EAI_NODATA:
        case EAI_ADDRFAMILY:
        case EAI_AGAIN:
        case EAI_FAIL:
            return 1;
        // This machine failed (memory, a system call): nothing is known.
        case EAI_MEMORY:
            return FailWith(PROXY_ERR_NO_STORAGE);
        default:
            return FailWith(PROXY_ERR_RESOLVER);
    }
}

// An IPv6 address text, with a zone or not (record::SplitZone).
bool IsV6Literal(std::string_view text) noexcept {
    const record::ZoneSplit split = record::SplitZone(text);
    if (split.address_end == 0 || split.zone == text.size()) return false;
    unsigned char parsed[16];
    return no_proxy::ParseV6(text.substr(0, split.address_end), parsed);
}

// The host as the resolver is to be given it, in `out`: a bracketed IPv6
// literal without its brackets, a name or an address as it stands.  False
// for a text that is neither, a host with a port or a blank among them,
// which the resolver would otherwise look up as a name.
bool HostForm(const char *host, std::string_view &out) noexcept {
    std::string_view text = host;
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
        out = text.substr(1, text.size() - 2);
        return IsV6Literal(out);
    }
    out = text;
    if (text.find(':') != std::string_view::npos) return IsV6Literal(text);
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= ' ' || byte == 0x7f || std::strchr("/?#[]@\\%", c) != nullptr) return false;
    }
    return true;
}

// Room for the longest name of the resolver, or for the longest literal
// that HostForm unwraps, zone included.
constexpr std::size_t kHostRoom = 256;
static_assert(kHostRoom > INET6_ADDRSTRLEN + IF_NAMESIZE);

// The host of a well-formed `form` as the resolver and the list take it,
// into `out` when it differs from `host`: a zone after "%", and a name
// without one final dot, which names the same host.  False for a literal
// that does not fit.
bool ResolverText(const char *host, std::string_view &form, char (&out)[kHostRoom]) noexcept {
    const bool literal = form.find(':') != std::string_view::npos;
    std::size_t zone = std::string_view::npos;
    if (literal) {
        const record::ZoneSplit split = record::SplitZone(form);
        if (split.zone != std::string_view::npos && split.zone != split.address_end + 1)
            zone = split.address_end;
    } else if (form.size() >= 2 && form.size() <= sizeof out && form.back() == '.' &&
               form[form.size() - 2] != '.') {
        form.remove_suffix(1);
    }
    if (form.data() == host && form.size() == std::strlen(host) && zone == std::string_view::npos)
        return true;
    if (form.size() >= sizeof out) return false;
    std::size_t n = 0;
    for (std::size_t i = 0; i < form.size(); ++i) {
        out[n++] = form[i];
        // "%25" as "%": the two digits are passed over.
        if (i == zone) i += 2;
    }
    out[n] = '\0';
    form = std::string_view(out, n);
    return true;
}

}  // namespace

namespace {

// In the resolver's order, the first entry that decides without the
// interfaces: a private or local address (0) or another family (-1), in
// `answer`, else 1; null when none does.  Every IPv4 address before it may
// still be on a running interface's subnet, which bypasses as well:
// `anyV4` tells whether there is one.
const addrinfo *FirstDeciding(const addrinfo *answers, int &answer, bool &anyV4) noexcept {
    answer = 1;
    anyV4 = false;
    const addrinfo *ai = answers;
    for (; ai != nullptr; ai = ai->ai_next) {
        in_addr v4;
        if (AsV4(ai, v4)) {
            if (net::InPrivateRange(v4)) {
                answer = 0;
                break;
            }
            anyV4 = true;
        } else if (ai->ai_family == AF_INET6) {
            const in6_addr &v6 = reinterpret_cast<const sockaddr_in6 *>(ai->ai_addr)->sin6_addr;
            if (net::InBypassRangeV6(v6)) {
                answer = 0;
                break;
            }
        } else {
            answer = -1;
            break;
        }
    }
    return ai;
}

// DecideBypass against the interfaces that a handle keeps.
int DecideKept(net::RunningSubnets &kept, const addrinfo *answers) noexcept {
    int answer;
    bool anyV4;
    const addrinfo *ai = FirstDeciding(answers, answer, anyV4);
    if (answer < 0 && !anyV4) return FailWith(PROXY_ERR_RESOLVER);
    // A listing that fails now fails the decision, as it would unkept.
    if (kept.Update() != Result::kOk) return FailWith(PROXY_ERR_INTERFACES);
    if (answer == 0 || !anyV4) return answer;
    return kept.AnyOnSubnet(AnswersBefore(answers, ai)) ? 0 : answer;
}

}  // namespace

int DecideBypass(net::Kernel &kernel, const addrinfo *answers) noexcept {
    int answer;
    bool anyV4;
    const addrinfo *ai = FirstDeciding(answers, answer, anyV4);
    // An address of a family that nothing decides on; the listing can only
    // fail this too.
    if (answer < 0 && !anyV4) return FailWith(PROXY_ERR_RESOLVER);

    // The listing's steps that can fail come first: a failing listing fails
    // the decision even for a private address.
    net::InterfaceScan scan(kernel);
    if (scan.Probe(IFLIST_NO_SLAVE) != Result::kOk || scan.OpenList() != Result::kOk)
        return FailWith(PROXY_ERR_INTERFACES);
    if (answer == 0 || !anyV4) {
        // Nothing per interface can change this answer: the list is only
        // opened.
        scan.CloseList();
        return scan.OpenSocket() == Result::kOk ? answer : FailWith(PROXY_ERR_INTERFACES);
    }
    // The list stays open in case it must be read.  A socket that cannot be
    // made beside it is made as the listing makes it, with the list closed,
    // so that a process short of descriptors gets the same answer.
    if (scan.OpenSocket() != Result::kOk) {
        scan.CloseList();
        if (scan.OpenSocket() != Result::kOk) return FailWith(PROXY_ERR_INTERFACES);
    }
    bool found = false;
    if (AnyRunningOnSubnet(scan, AnswersBefore(answers, ai), &found) != Result::kOk)
        return FailWith(PROXY_ERR_INTERFACES);
    return found ? 0 : answer;
}

int NeedProxy(const Policy &policy, const char *host, net::RunningSubnets *kept) noexcept {
    // The administrator's list applies whatever the switch says; what it
    // names is decided before any lookup.
    // Only a host of a form that the resolver would be given is matched.
    std::string_view form;
    char text[kHostRoom] = {};
    const bool formed = host != nullptr && host[0] != '\0' && HostForm(host, form) &&
                        ResolverText(host, form, text);
    const NoProxyList listed(policy.Query(record::QueryText::kNoProxy),
                             formed ? form : std::string_view());
    if (listed.MatchesHost()) return 0;
    const bool automatic = policy.On(PROXY_SETTING_BYPASS_ENABLED);
    // With the switch off the host is resolved only for the list's networks.
    if (!automatic && !listed.TestsAddresses()) return 1;
    // No host names no destination at all.
    if (host == nullptr || host[0] == '\0') return FailWith(PROXY_ERR_NO_HOST);
    if (!formed) return FailWith(PROXY_ERR_PARAM);
    if (form.data() == text) host = text;
    addrinfo hints{};
    hints.ai_flags = AI_PASSIVE;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *list = nullptr;
    errno = 0;
    int error = getaddrinfo(host, nullptr, &hints, &list);
    // Decided without the interfaces, which cannot change it.
    if (error != 0) return UnresolvedAnswer(error, errno);
    UniqueAddrInfo answers(list);
    if (listed.MatchesAnyAddress(answers.get())) return 0;
    if (!automatic) return 1;
    if (kept != nullptr) return DecideKept(*kept, answers.get());
    return DecideBypass(net::RealKernel(), answers.get());
}

}  // namespace velk::resolve

using namespace velk;

extern "C" VELKPROXY_API int VELKProxyIsNeedProxy(const char *host) noexcept {
    const CallScope call;
    resolve::Policy policy;
    if (resolve::LoadForQuery(policy) != 0) return -1;
    return resolve::NeedProxy(policy, host);
}

extern "C" VELKPROXY_API int VELKProxyResolverIsNeedProxy(VELK_PROXY_RESOLVER *resolver,
                                                          const char *host) noexcept {
    const CallScope call;
    if (resolver == nullptr) return FailWith(PROXY_ERR_PARAM);
    const resolve::Policy *policy = resolver->Load();
    if (policy == nullptr) return -1;
    return resolve::NeedProxy(*policy, host, &resolver->Interfaces());
}
