// velkproxy pac: the bypass decision written out as a proxy auto-config file,
// for the programs that evaluate one instead of linking the library.
//
// The facts in the file are those of env's variables: the proxies from the
// address query, the configuration's no_proxy list, the local ranges from
// no_proxy's fixed entries, the
// subnets from the interface listing, all at the time of the call, and
// what no variable can say (mapped addresses) from the decision itself.
// The file tests the resolved addresses as the decision does, in
// JavaScript of its own, so it needs nothing of the engine but a resolver.
#include <arpa/inet.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "cli_text.h"
#include "command.h"
#include "export.h"
#include "no_proxy_list.h"
#include "pac.h"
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

// One address range of no_proxy's fixed entries, as bytes.
struct Range {
    int family;
    unsigned char bytes[16];
    int length;  // prefix length in bits

    std::size_t Size() const { return family == AF_INET ? 4 : 16; }
    bool Bit(int i) const { return (bytes[i / 8] >> (7 - i % 8)) & 1; }
    bool Within(const Range &wider) const {
        if (family != wider.family || wider.length > length) return false;
        for (int i = 0; i < wider.length; ++i)
            if (Bit(i) != wider.Bit(i)) return false;
        return true;
    }
    Net ToNet() const {
        unsigned char mask[16] = {};
        for (int i = 0; i < length; ++i) mask[i / 8] |= static_cast<unsigned char>(0x80 >> (i % 8));
        unsigned char net[16] = {};
        for (std::size_t i = 0; i < Size(); ++i) net[i] = bytes[i] & mask[i];
        std::string network = Text(family, net);
        return {network, Text(family, mask), network + "/" + std::to_string(length)};
    }
};

// "10.0.0.0/8", "::1" or "[::1]" as a range; nothing for a name.
std::optional<Range> ParseRange(std::string_view entry) {
    std::string_view base = entry.substr(0, entry.find('/'));
    if (base.size() > 2 && base.front() == '[' && base.back() == ']')
        base = base.substr(1, base.size() - 2);
    Range r{};
    std::string text(base);
    if (::inet_pton(AF_INET, text.c_str(), r.bytes) == 1)
        r.family = AF_INET;
    else if (::inet_pton(AF_INET6, text.c_str(), r.bytes) == 1)
        r.family = AF_INET6;
    else
        return std::nullopt;
    r.length = static_cast<int>(r.Size() * 8);
    if (std::size_t slash = entry.find('/'); slash != std::string_view::npos) {
        std::string_view digits = entry.substr(slash + 1);
        int length = 0;
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
        if (error != std::errc() || end != digits.data() + digits.size() || length < 0 ||
            length > r.length)
            return std::nullopt;
        r.length = length;
    }
    return r;
}

// The ranges that the bypass decision treats as local, from the fixed
// entries of env's no_proxy, which the tests hold against the decision at
// every edge: one table for both bridges, and no question to the library
// per address.  An entry inside a wider one is left out.
void LocalNets(std::vector<Net> &nets4, std::vector<Net> &nets6) {
    std::vector<Range> ranges;
    for (const char *entry : kNoProxyFixed)
        if (std::optional<Range> r = ParseRange(entry)) ranges.push_back(*r);
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        bool inside = false;
        for (std::size_t j = 0; j < ranges.size() && !inside; ++j) {
            if (i == j || !ranges[i].Within(ranges[j])) continue;
            // Of two equal ranges the first is kept.
            inside = !ranges[j].Within(ranges[i]) || j < i;
        }
        if (!inside) (ranges[i].family == AF_INET ? nets4 : nets6).push_back(ranges[i].ToNet());
    }
}

// Whether the decision tests a mapped address as the IPv4 address it
// holds, asked of the decision itself: no entry of no_proxy can say it.
bool MappedTestedAsIPv4(bool &mapped) {
    in6_addr mapped_loopback{};
    ::inet_pton(AF_INET6, "::ffff:127.0.0.1", &mapped_loopback);
    int rc = VELKProxyIsNeedProxy(Text(AF_INET6, &mapped_loopback).c_str());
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

// The administrator's list: whether it is "*", its names for a suffix test,
// its networks as the automatic ones are written.
std::string ListedVars(const ListedParts &parts) {
    std::string names = "[";
    for (std::size_t i = 0; i < parts.names.size(); ++i)
        names += (i == 0 ? "" : ", ") + JsString(parts.names[i]);
    std::vector<Net> nets4, nets6;
    for (const velk::no_proxy::Entry &e : parts.networks) {
        unsigned char mask[16] = {};
        for (int i = 0; i < e.prefix; ++i)
            mask[i / 8] |= static_cast<unsigned char>(0x80 >> (i % 8));
        const std::string network = Text(e.family, e.bytes);
        (e.family == AF_INET ? nets4 : nets6)
            .push_back({network, Text(e.family, mask),
                        "no_proxy " + network + "/" + std::to_string(e.prefix)});
    }
    return std::string("var velkListAll = ") + (parts.all ? "true" : "false") + ";\n" +
           "var velkListNames = " + names + "];\n" + "var velkListed4 = " + NetList(nets4) + ";\n" +
           "var velkListed6 = " + NetList(nets6) + ";\n";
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
// Some callers pass the URL's host with its port, or an IPv6 one in
// brackets: the host alone is decided, as the library takes it.
function velkHostOnly(host) {
  if (host.charAt(0) == "[")
    return host.substring(1, host.indexOf("]") < 0 ? host.length : host.indexOf("]"));
  if (host.indexOf(":") >= 0 && host.indexOf(":") == host.lastIndexOf(":"))
    return host.substring(0, host.indexOf(":"));
  return host;
}
function velkAddresses(host) {
  host = velkHostOnly(host);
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

// A name of the list matches itself and every name below it, in any case,
// a trailing dot ignored; an address is no name.
function velkNameListed(host) {
  var name = velkHostOnly(host).toLowerCase();
  if (name.charAt(name.length - 1) == ".") name = name.substring(0, name.length - 1);
  if (name == "" || velkBytes(name) != null) return false;
  for (var i = 0; i < velkListNames.length; i++) {
    var listed = velkListNames[i];
    if (name == listed) return true;
    if (name.length > listed.length &&
        name.substring(name.length - listed.length - 1) == "." + listed) return true;
  }
  return false;
}

var velkList4 = velkParsed(velkListed4);
var velkList6 = velkParsed(velkListed6);
var velkLocal4 = velkParsed(velkPrivate4.concat(velkSubnets));
var velkLocal6 = velkParsed(velkPrivate6);
var velkMappedPrefix = [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 255];

function velkUnmapped(bytes) {
  if (bytes.length != 16) return null;
  var j;
  for (j = 0; j < 12 && bytes[j] == velkMappedPrefix[j]; j++);
  return j == 12 ? bytes.slice(12) : null;
}
function velkBypassed(bytes) {
  var v4 = velkMapped ? velkUnmapped(bytes) : null;
  if (v4 != null) bytes = v4;
  return velkIn(bytes, bytes.length == 4 ? velkLocal4 : velkLocal6);
}
// The list's networks test a mapped address as itself and as its IPv4 one.
function velkListed(bytes) {
  var v4 = velkUnmapped(bytes);
  return velkIn(bytes, bytes.length == 4 ? velkList4 : velkList6) ||
    (v4 != null && velkIn(v4, velkList4));
}

// The list's names are decided before any lookup.  A host that cannot be
// resolved is not reachable directly: the proxy.
function FindProxyForURL(url, host) {
  var proxy = /^[ \t\r\n]*https:\/\//i.test(url) ? velkHttps : velkHttp;
  if (proxy == "DIRECT") return proxy;
  if (velkListAll || velkNameListed(host)) return "DIRECT";
  if (!velkBypass && velkList4.length + velkList6.length == 0) return proxy;
  var addresses = velkAddresses(host);
  for (var i = 0; i < addresses.length; i++)
    if (velkListed(addresses[i]) || (velkBypass && velkBypassed(addresses[i]))) return "DIRECT";
  return proxy;
}
)js";

}  // namespace

bool PacText(std::string &out) {
    std::string results[2];
    for (int type : {PROXY_TYPE_HTTP, PROXY_TYPE_HTTPS})
        if (!PacResult(type, results[type])) return false;
    Setting setting(VELKProxySettingInit());
    int bypass = 0;
    if (!setting ||
        VELKProxySettingAttrBoolGet(setting.get(), PROXY_SETTING_BYPASS_ENABLED, &bypass) != 0) {
        return Fail("cannot load the policy");
    }

    // Without a proxy, or with bypass off, no address changes the answer.
    bool decides = bypass != 0 && (results[0] != "DIRECT" || results[1] != "DIRECT");
    std::vector<Net> private4, private6, subnets;
    bool mapped = false;
    if (decides) {
        LocalNets(private4, private6);
        if (!MappedTestedAsIPv4(mapped) || !InterfaceNets(subnets)) return false;
    }
    out =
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
    out += ListedVars(ListedEntries(ListedText()));
    out += kFunctions;
    return true;
}

namespace {

int RunPac(const Args &) {
    std::string out;
    if (!PacText(out)) return kExitFailed;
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
