// SPDX-License-Identifier: MIT
// velkproxy pac: the bypass decision written out as a proxy auto-config file,
// for the programs that evaluate one instead of linking the library.
//
// The facts in the file are those of env's variables: the proxies from the
// address query, the configuration's no_proxy list, the local ranges from
// the bypass rules, the subnets from the interface listing, all at the time
// of the call, and what no variable can say (mapped addresses) from the
// decision itself.
// The file tests the resolved addresses as the decision does, in
// JavaScript of its own, so it needs nothing of the engine but a resolver.
#include <arpa/inet.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridges/export.h"
#include "bridges/no_proxy_writer.h"
#include "bridges/pac.h"
#include "cli/fd_and_records.h"
#include "cli/output.h"
#include "cli/reads.h"
#include "cli/text_forms.h"
#include "cli/verbs.h"
#include "pac_functions.h"
#include "query/interface_list.h"
#include "velkproxy_bypass_rules.h"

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
    // The route of the type's proxy, which the library gives only when set
    // would take every value in it: a blank or a semicolon in a host would
    // make an engine read a second entry.
    std::string route;
    int rc = RouteText(type == PROXY_TYPE_HTTPS ? "https://" : "http://", route);
    if (rc < 0 && VELKProxyLastStatus() == PROXY_ERR_PARAM) return Fail(RefusedRouteText().c_str());
    if (rc < 0) return Fail("the proxy address query failed");
    if (rc == 0) {
        out = "DIRECT";
        return true;
    }
    // The route brackets an IPv6 host; the result wants it without a scheme
    // or a credential.
    out = "PROXY " + WithoutCredential(route).substr(std::strlen("http://"));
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

// The network of `bytes` and `prefix` into the list of its family, with the
// mask of the prefix and the note `label` NETWORK/PREFIX.
void AddNet(int family, const unsigned char *bytes, int prefix, const std::string &label,
            std::vector<Net> &nets4, std::vector<Net> &nets6) {
    unsigned char mask[16] = {};
    for (int i = 0; i < prefix; ++i) mask[i / 8] |= static_cast<unsigned char>(0x80 >> (i % 8));
    const std::string network = Text(family, bytes);
    (family == AF_INET ? nets4 : nets6)
        .push_back({network, Text(family, mask), label + network + "/" + std::to_string(prefix)});
}

// The ranges that the bypass decision reaches directly, from the bypass
// rules: one table for both bridges, and no question to the library per
// address.
void LocalNets(std::vector<Net> &nets4, std::vector<Net> &nets6) {
    for (const velk_bypass_range &range : velk_bypass_ranges)
        AddNet(range.family, range.bytes, range.prefix, "", nets4, nets6);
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
    for (const velk::no_proxy::Entry &e : parts.networks)
        AddNet(e.family, e.bytes, e.prefix, "no_proxy ", nets4, nets6);
    return std::string("var velkListAll = ") + (parts.all ? "true" : "false") + ";\n" +
           "var velkListNames = " + names + "];\n" + "var velkListed4 = " + NetList(nets4) + ";\n" +
           "var velkListed6 = " + NetList(nets6) + ";\n";
}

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
    out += kPacFunctions;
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
