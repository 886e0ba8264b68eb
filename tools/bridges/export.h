// SPDX-License-Identifier: MIT
// The proxy variables that env prints and exec sets.
#ifndef VELKPROXY_TOOLS_EXPORT_H
#define VELKPROXY_TOOLS_EXPORT_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkcli {

// Values of the variables; an empty one is unset.
struct Exports {
    std::string http;      // proxy URL for http
    std::string https;     // proxy URL for https
    std::string no_proxy;  // comma-separated entries
};

// The entries of no_proxy before the interfaces' subnets, from the bypass
// rules: the texts that name this host, each range of one address as that
// address (an IPv6 one also in brackets, the only form that Python's urllib
// matches), then every other range as network/prefix.
std::vector<std::string> NoProxyFixed();

// Each variable in both cases, since programs differ in the case they read
// first and a stale one of either case would win.  all_proxy has no value of
// its own here: left set, it would send what the decision sends direct
// through some other proxy.
struct ExportName {
    const char *name;
    std::string Exports::*value;  // null: always unset
};
inline constexpr ExportName kExportNames[] = {
    {"http_proxy", &Exports::http},   {"HTTP_PROXY", &Exports::http},
    {"https_proxy", &Exports::https}, {"HTTPS_PROXY", &Exports::https},
    {"no_proxy", &Exports::no_proxy}, {"NO_PROXY", &Exports::no_proxy},
    {"all_proxy", nullptr},           {"ALL_PROXY", nullptr},
};

struct Export {
    const char *name;
    std::string value;
};

// The variables of the configuration as it stands; false after a message
// that names `verb`.  Whether the proxy wants a credential goes into
// `wants_credential` when given, and otherwise into a message when it is
// left out.
bool ProxyExports(const char *verb, bool with_credential, Exports &out,
                  bool *wants_credential = nullptr);

// Every variable of kExportNames with its value, in that order.
std::vector<Export> ExportList(const Exports &values);

// How env and watch write the variables: lines for a POSIX shell's eval, or
// KEY=VALUE lines as systemd's EnvironmentFile= and environment.d read them.
enum class EnvFormat { kShell, kSystemd };

// The format named `name` ("shell", "systemd"), or nothing.
std::optional<EnvFormat> ParseEnvFormat(std::string_view name);

// The whole text of the variables in `format`.
std::string EnvText(const Exports &values, EnvFormat format);

}  // namespace velkcli

#endif
