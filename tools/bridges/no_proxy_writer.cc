// SPDX-License-Identifier: MIT
#include "bridges/no_proxy_writer.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

#include "config/key_list.h"

namespace velkcli {

namespace np = velk::no_proxy;

std::string ListedText() {
    return QueryValues()["no_proxy"];
}

// Entries that are neither a name nor a network are dropped without a message. Names are made
// unique here, after lower-casing; networks may repeat, and ListedExports drops the duplicates.
ListedParts ListedEntries(std::string_view list) {
    ListedParts parts;
    if (np::IsAll(list)) {
        parts.all = true;
        return parts;
    }
    np::ForEachText(list, [&](std::string_view text) {
        np::Entry e = np::Classify(text);
        if (e.kind == np::Kind::kName) {
            std::string name(e.name);
            std::transform(name.begin(), name.end(), name.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            // One undotted spelling is enough: "Example.com,.example.com" puts example.com once
            // into names and once into bare, in either order. This step comes before the next
            // because that one moves name away.
            if (text.front() != '.' &&
                std::find(parts.bare.begin(), parts.bare.end(), name) == parts.bare.end())
                parts.bare.push_back(name);
            if (std::find(parts.names.begin(), parts.names.end(), name) == parts.names.end())
                parts.names.push_back(std::move(name));
        } else if (e.kind == np::Kind::kNetwork) {
            // The bits after the prefix count for nothing.
            for (int bit = e.prefix; bit < (e.family == AF_INET ? 32 : 128); ++bit)
                e.bytes[bit / 8] &= static_cast<unsigned char>(~(0x80u >> (bit % 8)));
            parts.networks.push_back(e);
        }
    });
    return parts;
}

// Names come first, then networks, each group in list order. NoProxyValue recognises the
// whole-list case by a result of exactly one "*".
std::vector<std::string> ListedExports(std::string_view list) {
    const ListedParts parts = ListedEntries(list);
    if (parts.all) return {"*"};
    std::vector<std::string> out;
    auto add = [&](std::string entry) {
        if (std::find(out.begin(), out.end(), entry) == out.end()) out.push_back(std::move(entry));
    };
    for (const std::string &name : parts.names) {
        add("." + name);
        if (std::find(parts.bare.begin(), parts.bare.end(), name) == parts.bare.end()) continue;
        // The name itself, for wget and Go; in a case that requests' own
        // comparison never finds in a host, which it takes lower-case.
        std::string upper = name;
        std::transform(upper.begin(), upper.end(), upper.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        // "Example.com" gives .example.com and EXAMPLE.COM. A name without letters has no
        // upper-case form, and adding it unchanged would bring back the bare suffix match, so only
        // its dotted form stays.
        if (upper != name) add(std::move(upper));
    }
    // Taken by copy, since the /0 case below overwrites the first byte.
    for (np::Entry net : parts.networks) {
        const bool v6 = net.family == AF_INET6;
        char text[INET6_ADDRSTRLEN] = "";
        if (net.prefix == (v6 ? 128 : 32)) {
            ::inet_ntop(net.family, net.bytes, text, sizeof text);
            add(text);
            if (v6) add(std::string("[") + text + "]");
            continue;
        }
        const int halves = net.prefix == 0 ? 2 : 1;
        for (int half = 0; half < halves; ++half) {
            if (net.prefix == 0) net.bytes[0] = half == 0 ? 0 : 0x80;
            ::inet_ntop(net.family, net.bytes, text, sizeof text);
            add(std::string(text) + "/" + std::to_string(net.prefix == 0 ? 1 : net.prefix));
        }
    }
    return out;
}

}  // namespace velkcli
