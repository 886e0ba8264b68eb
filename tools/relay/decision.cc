// SPDX-License-Identifier: MIT
#include "relay/decision.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "cli/reads.h"

#include "relay/squid_conf.h"
#include "velkproxy.h"

namespace velkrelay {
namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::vector<std::string_view> Fields(std::string_view line) {
    std::vector<std::string_view> fields;
    while (!line.empty()) {
        std::size_t start = line.find_first_not_of(" \t\r");
        if (start == std::string_view::npos) break;
        line.remove_prefix(start);
        std::size_t end = line.find_first_of(" \t\r");
        fields.push_back(line.substr(0, end));
        if (end == std::string_view::npos) break;
        line.remove_prefix(end);
    }
    return fields;
}

// Squid's message= value: every byte but the unreserved ones escaped, so
// that a blank does not end it.
std::string Escaped(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            std::strchr("-._~:,'()", c) != nullptr) {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0xf];
        }
    }
    return out;
}

std::string Refused(const std::string &why) {
    return "ERR message=" + Escaped(why);
}

struct ResolverCloser {
    void operator()(VELK_PROXY_RESOLVER *resolver) const { VELKProxyResolverClose(resolver); }
};

// The helper asks for every request of its life: one handle, which reads
// and lists again only after a change, a thread's own; the stateless call
// where none could be opened.
int ProxyUrl(const char *url, char *buf, int size) {
    thread_local std::unique_ptr<VELK_PROXY_RESOLVER, ResolverCloser> handle(
        VELKProxyResolverOpen());
    if (handle) return VELKProxyResolverGetProxyUrl(handle.get(), url, buf, size);
    return VELKProxyGetProxyUrl(url, buf, size);
}

}  // namespace

Answer AskLibrary(const std::string &url) {
    // The library answers from its cache even while the configuration
    // itself cannot be read; the command's verbs refuse then, and so do we.
    // One call, by the effective ids, as an open would check.
    if (::faccessat(AT_FDCWD, velkcli::kConfigurationPath, R_OK, AT_EACCESS) != 0 &&
        errno != ENOENT)
        return {-1, std::string("cannot read ") + velkcli::kConfigurationPath + ": " +
                        std::strerror(errno)};
    std::vector<char> buf(512);
    for (;;) {
        int result = ProxyUrl(url.c_str(), buf.data(), static_cast<int>(buf.size()));
        int status = VELKProxyLastStatus();
        if (result < 0 && status == PROXY_ERR_BUFFER_SIZE && VELKProxyLastNeed() > 0 &&
            static_cast<std::size_t>(VELKProxyLastNeed()) > buf.size()) {
            buf.resize(static_cast<std::size_t>(VELKProxyLastNeed()));
            continue;
        }
        Answer answer;
        answer.result = result;
        answer.route = result < 0 ? VELKProxyStatusText(status) : buf.data();
        // The credential is in the route; the buffer goes back wiped.
        ::explicit_bzero(buf.data(), buf.size());
        return answer;
    }
}

std::string Unescaped(std::string_view field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '%' && i + 2 < field.size() && HexValue(field[i + 1]) >= 0 &&
            HexValue(field[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(field[i + 1]) * 16 + HexValue(field[i + 2]));
            i += 2;
        } else {
            out += field[i];
        }
    }
    return out;
}

std::string RequestUrl(std::string_view line) {
    std::vector<std::string_view> fields = Fields(line);
    // Fields after the fourth (Squid's own %DATA) are not ours.
    if (fields.size() < 4) return "";
    std::string method = Unescaped(fields[0]), scheme = Unescaped(fields[1]);
    std::string host = Unescaped(fields[2]), port = Unescaped(fields[3]);
    if (host.empty() || host == "-") return "";
    if (method == "CONNECT" || scheme == "-" || scheme.empty()) scheme = "https";
    for (char &c : scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
    std::string url = scheme + "://" + host;
    if (!port.empty() && port != "-") url += ":" + port;
    return url + "/";
}

std::string Reply(std::string_view line, Answer (*ask)(const std::string &url)) {
    std::string url = RequestUrl(line);
    if (url.empty()) return Refused("the request names no host");
    Answer answer = ask(url);
    if (answer.result == 0) return std::string("OK ") + kRouteNote + "=" + kDirect;
    std::string reply;
    if (answer.result == 1 && answer.route.starts_with("http://")) {
        std::string_view proxy(answer.route);
        proxy.remove_prefix(7);
        if (std::size_t at = proxy.rfind('@'); at != std::string_view::npos)
            proxy.remove_prefix(at + 1);
        reply = std::string("OK ") + kRouteNote + "=" + std::string(proxy);
    } else if (answer.result == 1) {
        reply = Refused("the proxy library answered a route the relay cannot take");
    } else {
        reply = Refused("the proxy library cannot decide " + url + ": " + answer.route);
    }
    ::explicit_bzero(answer.route.data(), answer.route.size());
    return reply;
}

}  // namespace velkrelay
