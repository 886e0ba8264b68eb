// SPDX-License-Identifier: MIT
// The route writer on any host, port and credential that the value rules
// accept ("HOST\0PORT\0USER\0PASSWORD"): a plain URL reader takes the URL
// apart again into the same host, port, user and password.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/text_out.h"
#include "invariant.h"
#include "resolve/route_text.h"
#include "velkproxy.h"

namespace {

bool Accepted(const char *key, const std::string &value) {
    char buf[16384];
    return VELKProxyCheckValue(key, value.c_str(), buf, sizeof buf) == 0;
}

int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool Unreserved(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// A userinfo part: unreserved characters and %XX only.
std::string Decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            FUZZ_REQUIRE(Unreserved(text[i]));
            out += text[i];
            continue;
        }
        FUZZ_REQUIRE(i + 2 < text.size() && Hex(text[i + 1]) >= 0 && Hex(text[i + 2]) >= 0);
        out += static_cast<char>(Hex(text[i + 1]) * 16 + Hex(text[i + 2]));
        i += 2;
    }
    return out;
}

struct Parsed {
    std::string host, port, user, password;
    bool credential = false;
};

Parsed Read(std::string_view url) {
    Parsed p;
    FUZZ_REQUIRE(url.rfind("http://", 0) == 0);
    url.remove_prefix(7);
    const std::size_t at = url.find('@');
    if (at != std::string_view::npos) {
        p.credential = true;
        const std::string_view info = url.substr(0, at);
        const std::size_t colon = info.find(':');
        FUZZ_REQUIRE(colon != std::string_view::npos);
        p.user = Decode(info.substr(0, colon));
        p.password = Decode(info.substr(colon + 1));
        url.remove_prefix(at + 1);
    }
    std::size_t port_at;
    if (!url.empty() && url.front() == '[') {
        const std::size_t close = url.find(']');
        FUZZ_REQUIRE(close != std::string_view::npos);
        std::string_view inside = url.substr(1, close - 1);
        const std::size_t zone = inside.find("%25");
        p.host = std::string(inside.substr(0, zone));
        if (zone != std::string_view::npos) p.host += "%" + std::string(inside.substr(zone + 3));
        FUZZ_REQUIRE(close + 1 < url.size() && url[close + 1] == ':');
        port_at = close + 2;
    } else {
        const std::size_t colon = url.find(':');
        FUZZ_REQUIRE(colon != std::string_view::npos);
        p.host = std::string(url.substr(0, colon));
        port_at = colon + 1;
    }
    p.port = std::string(url.substr(port_at));
    for (char c : p.port) FUZZ_REQUIRE(c >= '0' && c <= '9');
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::vector<std::string> parts(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0 && parts.size() < 4)
            parts.emplace_back();
        else
            parts.back() += static_cast<char>(data[i]);
    }
    parts.resize(4);
    const std::string &host = parts[0], &port = parts[1], &user = parts[2], &password = parts[3];
    if (host.empty() || port.empty() || !Accepted("http_host", host) ||
        !Accepted("http_port", port) || !Accepted("proxy_user", user) ||
        !Accepted("proxy_pwd", password))
        return 0;
    const bool credential = !user.empty();
    velk::resolve::Route route{host, port, user, password, credential};
    velk::TextOut measure(nullptr);
    velk::resolve::WriteRoute(measure, route);
    std::string url(measure.Size(), '\0');
    velk::TextOut out(url.data());
    velk::resolve::WriteRoute(out, route);
    FUZZ_REQUIRE(out.Size() == url.size());

    const Parsed p = Read(url);
    std::string_view bare = host;
    if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']')
        bare = bare.substr(1, bare.size() - 2);
    // A zone may be configured as URLs write it: "%25" with something after.
    std::string expected_host(bare);
    if (std::size_t zone = expected_host.find('%'); zone != std::string::npos &&
                                                    expected_host.compare(zone, 3, "%25") == 0 &&
                                                    zone + 3 < expected_host.size())
        expected_host.erase(zone + 1, 2);
    FUZZ_REQUIRE(p.host == expected_host);
    FUZZ_REQUIRE(p.port == port);
    FUZZ_REQUIRE(p.credential == credential);
    if (credential) {
        FUZZ_REQUIRE(p.user == user);
        FUZZ_REQUIRE(p.password == password);
    }
    return 0;
}
