// SPDX-License-Identifier: MIT
#include "resolve/no_proxy_list.h"

#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "resolve/no_proxy_entry.h"

namespace velk::resolve {

using Address = NoProxyList::Address;

namespace {

using no_proxy::Entry;
using no_proxy::Kind;

constexpr char Lower(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// A listed network: the address's bits under its prefix's mask.
struct Net4 {
    std::uint32_t bits, mask;
};
struct Net6 {
    std::uint64_t bits[2], mask[2];
};
// An entry that can only be a name, as written.  Most entries are names,
// and checking them would be most of the cost of taking a list apart: one
// is checked only when a host's name ends in it.
struct Name {
    const char *text;
    std::size_t size;
};

std::uint64_t BigEndian(const unsigned char *bytes, int n) noexcept {
    std::uint64_t value = 0;
    for (int i = 0; i < n; ++i) value = value << 8 | bytes[i];
    return value;
}

// The leading `bits` of `width` (32 or 64) set; none or all beyond them.
constexpr std::uint64_t Mask(int bits, int width) noexcept {
    const std::uint64_t all = ~std::uint64_t{0} >> (64 - width);
    if (bits <= 0) return 0;
    return bits >= width ? all : (all << (width - bits)) & all;
}

Address AddressOf(int family, const unsigned char *bytes) noexcept {
    static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    Address a;
    if (family == AF_INET6) {
        a.v6 = true;
        a.bits6[0] = BigEndian(bytes, 8);
        a.bits6[1] = BigEndian(bytes + 8, 8);
        if (std::memcmp(bytes, kMapped, sizeof kMapped) != 0) return a;
        bytes += 12;
    }
    a.v4 = true;
    a.bits4 = static_cast<std::uint32_t>(BigEndian(bytes, 4));
    return a;
}

Net4 Net4Of(const Entry &e) noexcept {
    const auto mask = static_cast<std::uint32_t>(Mask(e.prefix, 32));
    return {static_cast<std::uint32_t>(BigEndian(e.bytes, 4)) & mask, mask};
}

Net6 Net6Of(const Entry &e) noexcept {
    const std::uint64_t high = Mask(e.prefix, 64), low = Mask(e.prefix - 64, 64);
    return {{BigEndian(e.bytes, 8) & high, BigEndian(e.bytes + 8, 8) & low}, {high, low}};
}

bool Holds(const Net4 &n, const Address &a) noexcept {
    return a.v4 && (a.bits4 & n.mask) == n.bits;
}

bool Holds(const Net6 &n, const Address &a) noexcept {
    return a.v6 && (a.bits6[0] & n.mask[0]) == n.bits[0] && (a.bits6[1] & n.mask[1]) == n.bits[1];
}

constexpr bool SameNoCase(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

// Whether the entry names `name` or a name above it.
bool Names(const Name &entry, std::string_view name) noexcept {
    std::string_view listed(entry.text, entry.size);
    if (listed.front() == '.') listed.remove_prefix(1);
    if (!listed.empty() && listed.back() == '.') listed.remove_suffix(1);
    if (listed.empty() || listed.size() > name.size()) return false;
    const std::size_t at = name.size() - listed.size();
    if (at > 0 && name[at - 1] != '.') return false;
    // Only a well-formed name entry matches: the comparison alone would
    // also take one with a blank or a '*' in it.
    return SameNoCase(name.substr(at), listed) &&
           no_proxy::Classify({entry.text, entry.size}).kind == Kind::kName;
}

// Calls name(Name) for each entry of `list` that can only be a name, and
// net(Entry) for each network, in order, until one returns true.
template <typename OnName, typename OnNet>
bool AnyEntry(std::string_view list, OnName name, OnNet net) noexcept {
    return no_proxy::AnyText(list, [&](std::string_view text) {
        // A network starts with a digit or a bracket, or holds a colon.
        const char c = text.front();
        if ((c < '0' || c > '9') && c != '[' && text.find(':') == std::string_view::npos)
            return name(Name{text.data(), text.size()});
        const Entry e = no_proxy::Classify(text);
        if (e.kind == Kind::kNetwork) return net(e);
        return e.kind == Kind::kName && name(Name{text.data(), text.size()});
    });
}

}  // namespace

// The header, then the networks and names, then the text they came from.
struct CompiledList {
    std::size_t size = 0;
    const char *text = nullptr;
    const Net6 *net6 = nullptr;
    const Name *names = nullptr;
    const Net4 *net4 = nullptr;
    std::size_t net6_count = 0, name_count = 0, net4_count = 0;

    bool Is(std::string_view list) const noexcept {
        return list.size() == size && std::memcmp(list.data(), text, size) == 0;
    }
};

namespace {

// The sum of `n` items of `size` bytes added to `total`; false on overflow.
bool Add(std::size_t &total, std::size_t n, std::size_t size) noexcept {
    std::size_t bytes;
    return !__builtin_mul_overflow(n, size, &bytes) &&
           !__builtin_add_overflow(total, bytes, &total);
}

// The commas of `list`, eight bytes at a time.
std::size_t Commas(std::string_view list) noexcept {
    constexpr std::uint64_t kLow = 0x7f7f7f7f7f7f7f7fu, kCommas = 0x2c2c2c2c2c2c2c2cu;
    std::size_t n = 0, i = 0;
    for (; list.size() - i >= 8; i += 8) {
        std::uint64_t x;
        std::memcpy(&x, list.data() + i, 8);
        x ^= kCommas;
        // The high bit of each byte of x that is zero, and no other, moved
        // to its byte's low bit and summed in the top byte.
        const std::uint64_t zeros = ~(((x & kLow) + kLow) | x | kLow) >> 7;
        n += static_cast<std::size_t>((zeros * 0x0101010101010101u) >> 56);
    }
    for (; i < list.size(); ++i) n += list[i] == ',';
    return n;
}

// `list` taken apart, in one malloc block; null when memory runs out.
CompiledList *Compile(std::string_view list) noexcept {
    // Room for as many entries of each kind as there can be entries: the
    // list is then taken apart in one pass.
    const std::size_t most = Commas(list) + 1;
    std::size_t total = 0;
    if (!Add(total, 1, sizeof(CompiledList)) ||
        !Add(total, most, sizeof(Net6) + sizeof(Name) + sizeof(Net4)) ||
        !Add(total, list.size(), 1))
        return nullptr;
    static_assert(sizeof(CompiledList) % alignof(Net6) == 0 && sizeof(Net6) % alignof(Name) == 0 &&
                  sizeof(Name) % alignof(Net4) == 0);
    void *block = std::malloc(total);
    if (block == nullptr) return nullptr;
    auto *c = new (block) CompiledList;
    auto *net6 = reinterpret_cast<Net6 *>(c + 1);
    auto *names = reinterpret_cast<Name *>(net6 + most);
    auto *net4 = reinterpret_cast<Net4 *>(names + most);
    auto *text = reinterpret_cast<char *>(net4 + most);
    if (!list.empty()) std::memcpy(text, list.data(), list.size());
    c->size = list.size();
    c->text = text;
    c->net6 = net6;
    c->names = names;
    c->net4 = net4;
    // The names view the copy.
    AnyEntry(
        {text, list.size()},
        [&](const Name &n) {
            names[c->name_count++] = n;
            return false;
        },
        [&](const Entry &e) {
            if (e.family == AF_INET)
                net4[c->net4_count++] = Net4Of(e);
            else
                net6[c->net6_count++] = Net6Of(e);
            return false;
        });
    return c;
}

// Each thread's last list, also in its key, whose destructor frees it when
// the thread ends.  In the static TLS block, as the call status is.
[[gnu::tls_model("initial-exec")]] thread_local CompiledList *last = nullptr;
pthread_once_t keyOnce = PTHREAD_ONCE_INIT;
pthread_key_t key;
std::atomic<bool> keyed{false};

void Forget(void *block) noexcept {
    if (last == block) last = nullptr;
    std::free(block);
}

void MakeKey() noexcept {
    keyed = ::pthread_key_create(&key, Forget) == 0;
}

// A library unloaded while threads hold lists must not leave their ends a
// destructor that is gone: their lists are left behind instead, and a
// thread still deciding meanwhile keeps none.
[[gnu::destructor]] void DeleteKey() noexcept {
    if (keyed) ::pthread_key_delete(key);
    keyed = false;
}

// Whether `names` holds for a listed name or `nets` for a listed network:
// from the compiled list, or from its text.
template <typename Names, typename Nets>
bool Any(const CompiledList *c, std::string_view text, Names names, Nets nets) noexcept {
    if (c == nullptr)
        return AnyEntry(text, names, [&](const Entry &e) {
            return e.family == AF_INET ? nets(Net4Of(e)) : nets(Net6Of(e));
        });
    for (std::size_t i = 0; i < c->name_count; ++i)
        if (names(c->names[i])) return true;
    for (std::size_t i = 0; i < c->net4_count; ++i)
        if (nets(c->net4[i])) return true;
    for (std::size_t i = 0; i < c->net6_count; ++i)
        if (nets(c->net6[i])) return true;
    return false;
}

constexpr auto kNoName = [](const Name &) noexcept { return false; };

}  // namespace

NoProxyList::NoProxyList(std::string_view text, std::string_view host) noexcept
    : text_(text), host_(host) {
    if (text.empty()) return;
    unsigned char bytes[16];
    if (no_proxy::ParseV4(host, bytes)) {
        literal_ = true;
        address_ = AddressOf(AF_INET, bytes);
    } else {
        std::string_view inner = host;
        if (inner.size() > 2 && inner.front() == '[' && inner.back() == ']')
            inner = inner.substr(1, inner.size() - 2);
        if (inner.find(':') != std::string_view::npos && no_proxy::ParseV6(inner, bytes)) {
            literal_ = true;
            address_ = AddressOf(AF_INET6, bytes);
        }
    }
    if (!literal_) {
        name_ = host;
        if (!name_.empty() && name_.back() == '.') name_.remove_suffix(1);
    }
    if (host.empty() || no_proxy::IsAll(text)) return;
    if (last != nullptr && last->Is(text))
        compiled_ = std::exchange(last, nullptr);
    else
        compiled_ = Compile(text);
}

NoProxyList::~NoProxyList() {
    if (compiled_ == nullptr) return;
    // The thread keeps the list for its next call, in place of any other.
    ::pthread_once(&keyOnce, MakeKey);
    if (!keyed || ::pthread_setspecific(key, compiled_) != 0) {
        std::free(compiled_);
        return;
    }
    if (last != compiled_) std::free(last);
    last = compiled_;
}

bool NoProxyList::MatchesHost() const noexcept {
    if (text_.empty() || host_.empty()) return false;
    if (no_proxy::IsAll(text_)) return true;
    if (!literal_)
        return !name_.empty() &&
               Any(
                   compiled_, text_, [&](const Name &n) { return Names(n, name_); },
                   [](const auto &) { return false; });
    return Any(compiled_, text_, kNoName, [&](const auto &net) { return Holds(net, address_); });
}

bool NoProxyList::TestsAddresses() const noexcept {
    if (text_.empty() || host_.empty() || literal_) return false;
    if (compiled_ != nullptr) return compiled_->net4_count + compiled_->net6_count > 0;
    return Any(nullptr, text_, kNoName, [](const auto &) { return true; });
}

bool NoProxyList::MatchesAnyAddress(const addrinfo *answers) const noexcept {
    // A literal's one address was tested with the host.
    if (text_.empty() || literal_) return false;
    for (const addrinfo *ai = answers; ai != nullptr; ai = ai->ai_next) {
        Address a;
        if (ai->ai_family == AF_INET)
            a = AddressOf(AF_INET,
                          reinterpret_cast<const unsigned char *>(
                              &reinterpret_cast<const sockaddr_in *>(ai->ai_addr)->sin_addr));
        else if (ai->ai_family == AF_INET6)
            a = AddressOf(AF_INET6,
                          reinterpret_cast<const sockaddr_in6 *>(ai->ai_addr)->sin6_addr.s6_addr);
        else
            continue;
        if (Any(compiled_, text_, kNoName, [&](const auto &net) { return Holds(net, a); }))
            return true;
    }
    return false;
}

}  // namespace velk::resolve
