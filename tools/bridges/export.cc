// SPDX-License-Identifier: MIT
// The proxy variables through which programs that do not link the library
// follow its decision: their values and the texts env and watch write.
#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <strings.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bridges/export.h"
#include "bridges/no_proxy_writer.h"
#include "cli/decision_handle.h"
#include "cli/fd_and_records.h"
#include "cli/output.h"
#include "cli/reads.h"
#include "cli/text_forms.h"
#include "cli/verbs.h"
#include "query/interface_list.h"
#include "velkproxy_bypass_rules.h"

namespace velkcli {
namespace {

// The subnets of the interfaces that the bypass decision tests, after the
// fixed entries; false after a message.
bool AddInterfaceSubnets(const char *verb, std::vector<std::string> &entries) {
    std::vector<RunningSubnet> subnets;
    if (!RunningSubnets(verb, subnets)) return false;
    for (const RunningSubnet &subnet : subnets) {
        std::optional<std::string> cidr = SubnetCidr(subnet.address, subnet.mask);
        if (!cidr) {
            // A CIDR entry can only be wider or narrower than such a subnet;
            // leaving it out sends its hosts through the proxy, never past it.
            Say("%s: %s: netmask %s has no prefix length; its subnet is left out of no_proxy", verb,
                subnet.name.c_str(), subnet.mask_text.c_str());
            continue;
        }
        if (std::find(entries.begin(), entries.end(), *cidr) == entries.end())
            entries.push_back(std::move(*cidr));
    }
    return true;
}

// A table of names larger than any appliance's is cut here, so that one
// run decides a bounded number of names; those left out go to the proxy.
constexpr std::size_t kMaxHostsNames = 1024;

// The names of /etc/hosts, each once, in the file's order; none when it
// cannot be read.
std::vector<std::string> HostsNames(const char *verb) {
    std::vector<std::string> names;
    std::ifstream hosts(kHostsPath);
    bool cut = false;
    for (std::string line; std::getline(hosts, line);) {
        line = line.substr(0, line.find('#'));
        std::istringstream fields(line);
        std::string address, name;
        if (!(fields >> address)) continue;
        while (fields >> name) {
            if (!PlainHostName(name)) continue;
            bool seen = std::any_of(names.begin(), names.end(), [&](const std::string &n) {
                return ::strcasecmp(n.c_str(), name.c_str()) == 0;
            });
            if (seen) continue;
            if (names.size() == kMaxHostsNames) {
                cut = true;
                break;
            }
            names.push_back(name);
        }
    }
    if (cut)
        Say("%s: %s names more than %zu hosts; the rest are left out of no_proxy", verb, kHostsPath,
            kMaxHostsNames);
    return names;
}

// The names of /etc/hosts that the bypass decision sends direct, each
// decided as `velkproxy host` decides it.  Programs compare no_proxy's
// names with the URL's host without resolving it, so these are the only
// ones that can reach them.
void AddHostsNames(const char *verb, std::vector<std::string> &entries) {
    for (std::string &name : HostsNames(verb)) {
        bool listed = std::any_of(entries.begin(), entries.end(), [&](const std::string &e) {
            return ::strcasecmp(e.c_str(), name.c_str()) == 0;
        });
        if (!listed && NeedsProxy(name.c_str()) == 0) entries.push_back(std::move(name));
    }
}

// no_proxy's value: the bypass rules' and the interfaces' entries while
// bypass is on, the administrator's list, and the names bypassed by their
// addresses.
bool NoProxyValue(const char *verb, std::string &out) {
    Setting setting(VELKProxySettingInit());
    int bypass = 0;
    if (!setting ||
        VELKProxySettingAttrBoolGet(setting.get(), PROXY_SETTING_BYPASS_ENABLED, &bypass) != 0) {
        Say("%s: cannot load the policy: %s", verb, NoMemory());
        return false;
    }
    // The administrator's list applies with bypass on and off; "*" says all.
    const std::vector<std::string> listed = ListedExports(ListedText());
    std::vector<std::string> entries;
    if (bypass != 0 && (listed.size() != 1 || listed[0] != "*")) {
        entries = NoProxyFixed();
        if (!AddInterfaceSubnets(verb, entries)) return false;
    }
    for (const std::string &entry : listed)
        if (std::find(entries.begin(), entries.end(), entry) == entries.end())
            entries.push_back(entry);
    // Names that the decision bypasses by their addresses, which no client
    // compares: with bypass off only the list's networks can.
    if (!entries.empty() && entries[0] != "*") AddHostsNames(verb, entries);
    for (const std::string &entry : entries) {
        if (!out.empty()) out += ',';
        out += entry;
    }
    return true;
}

}  // namespace

bool ProxyExports(const char *verb, bool with_credential, Exports &out, bool *wants_credential) {
    out = {};
    if (wants_credential) *wants_credential = false;
    // A URL without a host asks for no decision: each type's proxy with its
    // credential, from one reading of the configuration.  No variable is set
    // to a route that carries a value set refuses: the library gives none.
    bool credential = false;
    for (int type : {PROXY_TYPE_HTTP, PROXY_TYPE_HTTPS}) {
        std::string &route = type == PROXY_TYPE_HTTP ? out.http : out.https;
        int rc = RouteText(type == PROXY_TYPE_HTTP ? "http://" : "https://", route);
        if (rc < 0 && VELKProxyLastStatus() == PROXY_ERR_PARAM) {
            Say("%s: %s", verb, RefusedRouteText().c_str());
            return false;
        }
        if (rc < 0) {
            Say("%s: the proxy query failed: %s", verb, VELKProxyStatusText(VELKProxyLastStatus()));
            return false;
        }
        if (rc == 0) route.clear();
        if (std::string bare = WithoutCredential(route); bare != route) {
            credential = true;
            if (!with_credential) route = std::move(bare);
        }
    }
    if (out.http.empty() && out.https.empty()) return true;
    if (wants_credential) *wants_credential = credential;
    if (credential && !with_credential && !wants_credential)
        Say("%s: the proxy wants a credential; --with-credential puts it into the URLs", verb);
    return NoProxyValue(verb, out.no_proxy);
}

std::vector<std::string> NoProxyFixed() {
    std::vector<std::string> entries(std::begin(velk_bypass_literals),
                                     std::end(velk_bypass_literals));
    std::vector<std::string> wider;
    for (const velk_bypass_range &range : velk_bypass_ranges) {
        char text[INET6_ADDRSTRLEN] = "";
        ::inet_ntop(range.family, range.bytes, text, sizeof text);
        const bool v6 = range.family == AF_INET6;
        if (range.prefix == (v6 ? 128 : 32)) {
            entries.push_back(text);
            if (v6) entries.push_back(std::string("[") + text + "]");
        } else {
            wider.push_back(std::string(text) + "/" + std::to_string(range.prefix));
        }
    }
    entries.insert(entries.end(), wider.begin(), wider.end());
    return entries;
}

std::vector<Export> ExportList(const Exports &values) {
    std::vector<Export> list;
    for (const ExportName &name : kExportNames) {
        const std::string *value = name.value == nullptr ? nullptr : &(values.*name.value);
        list.push_back({name.name, value == nullptr ? std::string() : *value});
    }
    return list;
}

std::optional<EnvFormat> ParseEnvFormat(std::string_view name) {
    if (name == "shell") return EnvFormat::kShell;
    if (name == "systemd") return EnvFormat::kSystemd;
    return std::nullopt;
}

std::string EnvText(const Exports &values, EnvFormat format) {
    std::string out;
    for (const Export &e : ExportList(values)) {
        if (format == EnvFormat::kSystemd) {
            // A file cannot unset: the empty value is the nearest, and the
            // clients read an empty proxy variable as none.
            out +=
                std::string(e.name) + '=' + (e.value.empty() ? "" : SystemdQuote(e.value)) + '\n';
        } else if (e.value.empty()) {
            // Unset rather than empty: an empty variable means different
            // things to different programs.
            out += std::string("unset ") + e.name + '\n';
        } else {
            out += std::string("export ") + e.name + '=' + ShellQuote(e.value) + '\n';
        }
    }
    return out;
}

}  // namespace velkcli
