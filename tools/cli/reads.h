// SPDX-License-Identifier: MIT
// What the verbs read through the library, and whether it read the
// configuration: the files, the readability checks, the text queries.
#ifndef VELKPROXY_TOOLS_READS_H
#define VELKPROXY_TOOLS_READS_H

#include <string>

namespace velkcli {

// The configuration that the library reads, as its header names it.
inline constexpr char kConfigurationPath[] = "/etc/proxy.conf";

// The resolver's table of names, whose local ones no_proxy lists.
inline constexpr char kHostsPath[] = "/etc/hosts";

// The library loads the defaults when it cannot read the configuration, and
// an answer made of them looks like a real one.  So a verb that reads asks
// first: false after a message when anything but nothing at all is there
// and it cannot be read as a regular file (a directory, a FIFO, a device, a
// link to nothing).
bool ConfigurationReadable(const char *verb);
// The same without a message: false with the reason in `why`.
bool ConfigurationReadable(std::string &why);

enum class FileRead { kMissing, kRead, kFailed };

// The configuration's bytes as the command's user can read them, into an
// empty `text`; kFailed with the reason in `why`.  The file holds the password:
// the bytes are read into room made once, so that a growing text leaves no
// copy behind, and the buffer is wiped; the caller wipes `text`.
FileRead ReadConfiguration(std::string &text, std::string &why);

// True when the library's read missed values of /etc/proxy.conf (or may
// have, for all it can tell): a record loaded now holds the defaults, and
// saved it would replace the real values.
bool ConfigurationUnread();

// The address query's "host:port" for `type` into `out`, empty when there
// is none: the query's answer.  The queries never shorten a text, they
// fail; the buffer grows to the size that the library names then.
int AddressText(int type, std::string &out);

// The route query's text for `url` into `out`: "direct://" (0) or the
// proxy's URL with the credential when the proxy wants one (1), from one
// reading of the configuration; -1 as the library answers it.
int RouteText(const char *url, std::string &out);

// Why the route query refused with PROXY_ERR_PARAM when the proxy's route
// carries a value that the value rules refuse.
std::string RefusedRouteText();

// Whether the route of the proxy that serves `url`'s type carries such a
// value, as the library decides it (the scheme's route, no decision).
bool RouteRefused(const char *url);

// The library's value check of `value` for `key`: 1 with set's words in
// `why` when refused, 0 when not, -1 as the library answers it.
int CheckedValue(const char *key, const char *value, std::string &why);

// `route` without its credential.
std::string WithoutCredential(const std::string &route);

// The credential query's "user:password" into `out`, empty when the proxy
// wants none; false after a message that names `verb`.
bool CredentialText(const char *verb, std::string &out);

}  // namespace velkcli

#endif
