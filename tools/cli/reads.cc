// SPDX-License-Identifier: MIT
#include "cli/reads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "cli/decision_handle.h"
#include "cli/fd_and_records.h"
#include "cli/output.h"
#include "velkproxy.h"

namespace velkcli {

// Tells a missing configuration from one that is there but unusable by looking at the entry first
// and opening it second. Anything that gets past the first look must open and be a regular file,
// or `why` gets the reason.
bool ConfigurationReadable(std::string &why) {
    // Opened rather than tested with access(2), which asks with the real
    // ids, not with the ones that the library's own open runs with.
    // Only nothing at all is no configuration, whose answer is the defaults:
    // a link to nothing may be a file system not mounted yet.
    struct stat st;
    if (::lstat(kConfigurationPath, &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) return true;
    // Without O_NONBLOCK, opening a FIFO for reading would wait for a writer; with it the open
    // returns and the S_ISREG test below turns the FIFO down.
    Fd fd(::open(kConfigurationPath, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) {
        // ENOENT after the entry was found: a link to nothing.
        why = std::string("cannot read ") + kConfigurationPath + ": " +
              (errno == ENOENT ? "a link to nothing" : std::strerror(errno));
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        why = std::string("cannot read ") + kConfigurationPath + ": not a regular file";
        return false;
    }
    return true;
}

bool ConfigurationReadable(const char *verb) {
    std::string why;
    if (ConfigurationReadable(why)) return true;
    Say("%s: %s", verb, why.c_str());
    return false;
}

FileRead ReadConfiguration(std::string &text, std::string &why) {
    Fd fd(::open(kConfigurationPath, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat st;
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) {
        // Saved at once, since the lstat below may overwrite errno.
        int error = errno;
        // open gives ENOENT both for no entry and for a link to nothing; lstat does not follow
        // links, so it fails only for the former.
        if (error == ENOENT && ::lstat(kConfigurationPath, &st) != 0) return FileRead::kMissing;
        why = error == ENOENT ? "a link to nothing" : std::strerror(error);
        return FileRead::kFailed;
    }
    if (!S_ISREG(st.st_mode)) {
        why = "not a regular file";
        return FileRead::kFailed;
    }
    // The file's size is known here, so the appends below need no reallocation as long as the file
    // does not grow meanwhile.
    text.reserve(static_cast<std::size_t>(st.st_size) + 1);
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd.get(), buf, sizeof buf)) != 0) {
        if (n < 0 && errno == EINTR) continue;
        // Leaves n negative for the test after the wipe; what was read so far stays in `text`, so
        // a caller has to wipe it after kFailed too.
        if (n < 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    // Taken before the wipe and used only when n is negative; after a normal end of file it means
    // nothing.
    int error = errno;
    ::explicit_bzero(buf, sizeof buf);
    if (n < 0) {
        why = std::strerror(error);
        return FileRead::kFailed;
    }
    return FileRead::kRead;
}

bool ConfigurationUnread() {
    // Loaded only for the status it leaves; the return value is computed before `list` is
    // destroyed.
    ConfList list(ConfFile2List(kConfigurationPath));
    return VELKProxyLastStatus() != PROXY_ERR_NONE;
}

namespace {

// Answers `query(buf, size)`, asked again with the size that the library
// names for as long as the text did not fit.
template <typename Query>
int GrowingQuery(Query query, std::string &out) {
    std::vector<char> buf(64, '\0');
    for (;;) {
        int rc = query(buf.data(), static_cast<int>(buf.size()));
        if (rc >= 0) {
            // Only an answer of 1 carries text; 0 empties `out`, and a failure leaves it as it
            // was.
            out = rc == 1 ? buf.data() : "";
            return rc;
        }
        int need = VELKProxyLastStatus() == PROXY_ERR_BUFFER_SIZE ? VELKProxyLastNeed() : 0;
        // Going on only when the named size is larger makes each round grow the buffer. A text
        // that needs 100 bytes fails at 64 and is asked for again with 100; any other error gives
        // 0 here and ends the loop.
        if (need <= static_cast<int>(buf.size())) return rc;
        buf.assign(static_cast<std::size_t>(need), '\0');
    }
}

}  // namespace

int AddressText(int type, std::string &out) {
    return GrowingQuery([type](char *buf, int size) { return VELKProxyGetAddr(type, buf, size); },
                        out);
}

int RouteText(const char *url, std::string &out) {
    int rc = GrowingQuery([url](char *buf, int size) { return ProxyUrl(url, buf, size); }, out);
    if (rc == 0) out = "direct://";
    return rc;
}

std::string RefusedRouteText() {
    return std::string("the proxy's host, port or user in ") + kConfigurationPath +
           " is a value that set refuses (velkproxy check names it)";
}

bool RouteRefused(const char *url) {
    // As long as the whole URL with its NUL, so that a host taken from it fits.
    std::string host(std::strlen(url) + 1, '\0');
    int type = PROXY_TYPE_HTTP;
    if (ParseUrl(url, &type, host.data(), static_cast<int>(host.size())) != 0) return false;
    std::string route;
    // The route's text is dropped; only the failure and its status count, and the status is read
    // right after the query that set it.
    return RouteText(type == PROXY_TYPE_HTTPS ? "https://" : "http://", route) < 0 &&
           VELKProxyLastStatus() == PROXY_ERR_PARAM;
}

int CheckedValue(const char *key, const char *value, std::string &why) {
    return GrowingQuery(
        [key, value](char *buf, int size) { return VELKProxyCheckValue(key, value, buf, size); },
        why);
}

std::string WithoutCredential(const std::string &route) {
    constexpr std::string_view kScheme = "http://";
    std::size_t at = route.rfind('@');
    if (!route.starts_with(kScheme) || at == std::string::npos) return route;
    return std::string(kScheme) + route.substr(at + 1);
}

bool CredentialText(const char *verb, std::string &out) {
    // An answer of 0 is a success as well, with `out` emptied.
    if (GrowingQuery(VELKProxyGetAuth, out) < 0) {
        Say("%s: the credential query failed", verb);
        return false;
    }
    return true;
}

}  // namespace velkcli
