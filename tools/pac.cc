// velkproxy pac: the bypass decision written out as a proxy auto-config file,
// for the programs that evaluate one instead of linking the library.
//
// Every fact in the file is asked of the library at the time of the call
// rather than repeated here: the proxies from the address query, the
// private IPv4 ranges from IsPrivateIPV4, the IPv6 rules from the decision
// itself on address literals, and the subnets from the interface listing.
// The file tests the resolved addresses as the decision does, in
// JavaScript of its own, so it needs nothing of the engine but a resolver.
#include <arpa/inet.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "cli_text.h"
#include "command.h"
#include "verbs.h"

namespace velkcli {
namespace {

bool Fail(const char *what) {
    Say("pac: %s", what);
    return false;
}

// A JavaScript string literal for any bytes: everything but a few plain
// characters is escaped, so no configuration text can end the literal.
std::string JsString(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (unsigned char c : text) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     std::strchr(" .:-_[]/", c) != nullptr;
        if (plain && c != '\0') {
            out += static_cast<char>(c);
        } else {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xf];
        }
    }
    out += '"';
    return out;
}

// "PROXY host:port" or "DIRECT" for one proxy type.
bool PacResult(int type, std::string &out) {
    int size = AddressBufferSize();
    std::vector<char> buf(size, '\0');
    int rc = VELKProxyGetAddr(type, buf.data(), size);
    if (rc < 0) return Fail("the proxy address query failed");
    if (rc == 0) {
        out = "DIRECT";
        return true;
    }
    // A blank or a semicolon would make an engine read a second entry.
    if (!PlainAddress(buf.data()))
        return Fail("the proxy's host or port holds a character that a PAC result cannot");
    // ProxyUrl brackets an IPv6 host; the result wants it without a scheme.
    out = "PROXY " + ProxyUrl(buf.data()).substr(std::strlen("http://"));
    return true;
}

// Aligned power-of-two runs of set flags, as (first index, length).
std::vector<std::pair<std::size_t, std::size_t>> Blocks(const std::vector<bool> &flags) {
    std::vector<std::pair<std::size_t, std::size_t>> blocks;
    for (std::size_t i = 0; i < flags.size();) {
        if (!flags[i]) {
            ++i;
            continue;
        }
        std::size_t length = 1;
        while (i % (length * 2) == 0 && i + length * 2 <= flags.size()) {
            bool all = true;
            for (std::size_t j = i + length; j < i + length * 2 && all; ++j) all = flags[j];
            if (!all) break;
            length *= 2;
        }
        blocks.emplace_back(i, length);
        i += length;
    }
    return blocks;
}

int Log2(std::size_t n) {
    int bits = 0;
    while (n > 1) n >>= 1, ++bits;
    return bits;
}

struct Net {
    std::string network;  // address text
    std::string mask;     // address text of the same family
    std::string note;
};

std::string Text(int family, const void *bytes) {
    char text[INET6_ADDRSTRLEN] = "";
    ::inet_ntop(family, bytes, text, sizeof text);
    return text;
}

// The private IPv4 ranges: IsPrivateIPV4 looks at the first two numbers
// only, so one question per /16 finds them all.
std::vector<Net> PrivateNets4() {
    std::vector<bool> flags(1 << 16);
    for (std::size_t i = 0; i < flags.size(); ++i) {
        char text[16];
        std::snprintf(text, sizeof text, "%u.%u.0.0", static_cast<unsigned>(i >> 8) & 0xffu,
                      static_cast<unsigned>(i) & 0xffu);
        flags[i] = IsPrivateIPV4(text) != 0;
    }
    std::vector<Net> nets;
    for (auto [first, length] : Blocks(flags)) {
        int prefix = 16 - Log2(length);
        in_addr net{}, mask{};
        net.s_addr = htonl(static_cast<std::uint32_t>(first) << 16);
        mask.s_addr = htonl(~std::uint32_t{0} << (32 - prefix));
        std::string network = Text(AF_INET, &net);
        nets.push_back({network, Text(AF_INET, &mask), network + "/" + std::to_string(prefix)});
    }
    return nets;
}

// The decision for one IPv6 literal: 0 bypass, 1 proxy, -1 failure.  A
// literal is never looked up in a name service.
int Decide6(const in6_addr &addr) {
    return VELKProxyIsNeedProxy(Text(AF_INET6, &addr).c_str());
}

// The IPv6 addresses that the decision bypasses: loopback, and the ranges
// of its local test, found one first byte at a time (the test is on whole
// bytes' prefixes).  The interface subnets are IPv4 only.
bool LocalNets6(std::vector<Net> &nets, bool &mapped) {
    std::vector<bool> flags(256);
    for (std::size_t b = 0; b < flags.size(); ++b) {
        in6_addr probe{};
        probe.s6_addr[0] = static_cast<unsigned char>(b);
        probe.s6_addr[15] = 2;  // not loopback, not a mapped address
        int rc = Decide6(probe);
        if (rc < 0) return Fail("the bypass decision failed for an IPv6 address");
        flags[b] = rc == 0;
    }
    for (auto [first, length] : Blocks(flags)) {
        int prefix = 8 - Log2(length);
        in6_addr net{}, mask{};
        net.s6_addr[0] = static_cast<unsigned char>(first);
        mask.s6_addr[0] = static_cast<unsigned char>(0xff << (8 - prefix));
        std::string network = Text(AF_INET6, &net);
        nets.push_back({network, Text(AF_INET6, &mask), network + "/" + std::to_string(prefix)});
    }
    in6_addr loopback = IN6ADDR_LOOPBACK_INIT;
    int rc = Decide6(loopback);
    if (rc < 0) return Fail("the bypass decision failed for ::1");
    if (rc == 0) {
        in6_addr all;
        std::memset(&all, 0xff, sizeof all);
        nets.push_back({"::1", Text(AF_INET6, &all), "loopback"});
    }
    // A mapped loopback address is bypassed only when mapped addresses are
    // tested as the IPv4 addresses they hold.
    in6_addr mapped_loopback{};
    ::inet_pton(AF_INET6, "::ffff:127.0.0.1", &mapped_loopback);
    rc = Decide6(mapped_loopback);
    if (rc < 0) return Fail("the bypass decision failed for a mapped address");
    mapped = rc == 0;
    return true;
}

// The subnets of the running interfaces, the records that the decision
// tests; any netmask, also one without a prefix length.
bool InterfaceNets(std::vector<Net> &nets) {
    std::vector<RunningSubnet> subnets;
    if (!RunningSubnets("pac", subnets)) return false;
    for (const RunningSubnet &subnet : subnets) {
        in_addr net{};
        net.s_addr = subnet.address.s_addr & subnet.mask.s_addr;
        nets.push_back(
            {Text(AF_INET, &net), Text(AF_INET, &subnet.mask), "interface " + subnet.name});
    }
    return true;
}

std::string NetList(const std::vector<Net> &nets) {
    if (nets.empty()) return "[]";
    std::string out = "[\n";
    for (std::size_t i = 0; i < nets.size(); ++i) {
        out += "  [" + JsString(nets[i].network) + ", " + JsString(nets[i].mask) + "]";
        out += i + 1 < nets.size() ? ",  // " : "  // ";
        // A comment holds one line: an odd byte of a name cannot end it.
        for (char c : nets[i].note) out += c >= ' ' && c <= '~' ? c : '?';
        out += '\n';
    }
    return out + "]";
}

// The part of the file that is the same for every configuration.  Address
// texts are taken apart here rather than by isInNet, which knows no IPv6,
// and isInNetEx, which not every engine has.
constexpr char kFunctions[] = R"js(
// The address text's bytes (4 or 16), or null.
function velkV4(text) {
  var parts = text.split(".");
  if (parts.length != 4) return null;
  var bytes = [];
  for (var i = 0; i < 4; i++) {
    if (!/^[0-9]{1,3}$/.test(parts[i]) || parseInt(parts[i], 10) > 255) return null;
    bytes.push(parseInt(parts[i], 10));
  }
  return bytes;
}
function velkV6(text) {
  var zone = text.indexOf("%");
  if (zone >= 0) text = text.substring(0, zone);
  var halves = text.split("::");
  if (halves.length > 2) return null;
  var head = halves[0] == "" ? [] : halves[0].split(":");
  var tail = halves.length < 2 || halves[1] == "" ? [] : halves[1].split(":");
  var last = halves.length == 2 ? tail : head;
  if (last.length > 0 && last[last.length - 1].indexOf(".") >= 0) {
    var quad = velkV4(last.pop());
    if (quad == null) return null;
    last.push((quad[0] * 256 + quad[1]).toString(16), (quad[2] * 256 + quad[3]).toString(16));
  }
  var count = head.length + tail.length;
  if (halves.length == 2 ? count > 7 : count != 8) return null;
  var groups = head;
  while (groups.length + tail.length < 8) groups.push("0");
  groups = groups.concat(tail);
  var bytes = [];
  for (var i = 0; i < 8; i++) {
    if (!/^[0-9a-fA-F]{1,4}$/.test(groups[i])) return null;
    var value = parseInt(groups[i], 16);
    bytes.push(value >> 8, value & 255);
  }
  return bytes;
}
function velkBytes(text) {
  return text.indexOf(":") >= 0 ? velkV6(text) : velkV4(text);
}
function velkParsed(list) {
  var out = [];
  for (var i = 0; i < list.length; i++)
    out.push([velkBytes(list[i][0]), velkBytes(list[i][1])]);
  return out;
}
function velkIn(bytes, nets) {
  for (var i = 0; i < nets.length; i++) {
    var net = nets[i][0], mask = nets[i][1], j;
    if (net.length != bytes.length) continue;
    for (j = 0; j < bytes.length && (bytes[j] & mask[j]) == (net[j] & mask[j]); j++);
    if (j == bytes.length) return true;
  }
  return false;
}

// Every address of the host, as the library's resolver gives them; none
// when the name cannot be resolved.  Without dnsResolveEx, a name gives at
// most its first IPv4 address.
function velkAddresses(host) {
  // Some callers pass the URL's host with its port, or an IPv6 one in
  // brackets: the host alone is decided, as the library takes it.
  if (host.charAt(0) == "[")
    host = host.substring(1, host.indexOf("]") < 0 ? host.length : host.indexOf("]"));
  else if (host.indexOf(":") >= 0 && host.indexOf(":") == host.lastIndexOf(":"))
    host = host.substring(0, host.indexOf(":"));
  if (host.indexOf(":") >= 0) {
    var literal = velkV6(host);
    return literal == null ? [] : [literal];
  }
  var texts = [];
  if (typeof dnsResolveEx == "function") {
    var all = dnsResolveEx(host);
    if (all) texts = String(all).split(";");
  } else {
    var first = dnsResolve(host);
    if (first) texts = [String(first)];
  }
  var out = [];
  for (var i = 0; i < texts.length; i++) {
    var bytes = velkBytes(texts[i]);
    if (bytes != null) out.push(bytes);
  }
  return out;
}

var velkLocal4 = velkParsed(velkPrivate4.concat(velkSubnets));
var velkLocal6 = velkParsed(velkPrivate6);
var velkMappedPrefix = [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 255];

function velkBypassed(bytes) {
  if (bytes.length == 16 && velkMapped) {
    var j;
    for (j = 0; j < 12 && bytes[j] == velkMappedPrefix[j]; j++);
    if (j == 12) bytes = bytes.slice(12);
  }
  return velkIn(bytes, bytes.length == 4 ? velkLocal4 : velkLocal6);
}

// A host that cannot be resolved is not reachable directly: the proxy.
function FindProxyForURL(url, host) {
  var proxy = /^[ \t\r\n]*https:\/\//i.test(url) ? velkHttps : velkHttp;
  if (proxy == "DIRECT" || !velkBypass) return proxy;
  var addresses = velkAddresses(host);
  for (var i = 0; i < addresses.length; i++)
    if (velkBypassed(addresses[i])) return "DIRECT";
  return proxy;
}
)js";

int RunPac(const Args &) {
    std::string results[2];
    for (int type : {PROXY_TYPE_HTTP, PROXY_TYPE_HTTPS})
        if (!PacResult(type, results[type])) return kExitFailed;
    Setting setting(VELKProxySettingInit());
    int bypass = 0;
    if (!setting ||
        VELKProxySettingAttrBoolGet(setting.get(), PROXY_SETTING_BYPASS_ENABLED, &bypass) != 0) {
        Say("pac: cannot load the policy: %s", NoMemory());
        return kExitFailed;
    }

    // Without a proxy, or with bypass off, no address changes the answer.
    bool decides = bypass != 0 && (results[0] != "DIRECT" || results[1] != "DIRECT");
    std::vector<Net> private4, private6, subnets;
    bool mapped = false;
    if (decides) {
        private4 = PrivateNets4();
        if (!LocalNets6(private6, mapped) || !InterfaceNets(subnets)) return kExitFailed;
    }
    std::string out =
        "// Proxy auto-config made by velkproxy pac: this machine's proxy decision for\n"
        "// its configuration and running interfaces at the time it was made.  Make it\n"
        "// again after either changes.\n";
    out += "var velkHttp = " + JsString(results[PROXY_TYPE_HTTP]) + ";\n";
    out += "var velkHttps = " + JsString(results[PROXY_TYPE_HTTPS]) + ";\n";
    out += std::string("var velkBypass = ") + (decides ? "true" : "false") + ";\n";
    out += std::string("var velkMapped = ") + (mapped ? "true" : "false") +
           ";  // ::ffff:a.b.c.d tested as a.b.c.d\n";
    out += "var velkPrivate4 = " + NetList(private4) + ";\n";
    out += "var velkPrivate6 = " + NetList(private6) + ";\n";
    out += "var velkSubnets = " + NetList(subnets) + ";\n";
    out += kFunctions;
    std::fputs(out.c_str(), stdout);
    return kExitOk;
}

}  // namespace

const Verb kPacVerb = {
    "pac",
    "pac",
    "Prints a proxy auto-config file whose FindProxyForURL(url, host) gives the\n"
    "library's answer for every URL: PROXY HOST:PORT or DIRECT.  The interface\n"
    "subnets in it are those running now; make it again after a change.\n",
    {},
    Operands::kNone,
    true,
    RunPac,
};

}  // namespace velkcli
