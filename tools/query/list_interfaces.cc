// SPDX-License-Identifier: MIT
// interfaces: the usable network interfaces as the library lists them.
#include <net/if.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "cli/json.h"
#include "cli/output.h"
#include "cli/verbs.h"
#include "query/interface_list.h"
#include "velkproxy.h"

namespace velkcli {
namespace {

// One interface's line, plain or JSON.
void PrintInterface(const InterfaceInfo &rec, bool json) {
    char mac[18];
    std::snprintf(mac, sizeof mac, "%02x:%02x:%02x:%02x:%02x:%02x", rec.hwAddr[0], rec.hwAddr[1],
                  rec.hwAddr[2], rec.hwAddr[3], rec.hwAddr[4], rec.hwAddr[5]);
    std::string addr = Field(rec.szAddr, sizeof rec.szAddr);
    std::string mask = Field(rec.szNetmask, sizeof rec.szNetmask);
    std::string name = Field(rec.szName, sizeof rec.szName);
    bool running = rec.linkStatus != 0;
    if (json) {
        auto none_if_empty = [](const std::string &text) {
            return text.empty() ? std::nullopt : std::optional<std::string>(text);
        };
        Answer(JsonObject()
                   .Text("name", name)
                   .Text("hwaddr", mac)
                   .Maybe("address", none_if_empty(addr))
                   .Maybe("netmask", none_if_empty(mask))
                   .Bool("running", running)
                   .Done());
    } else {
        Answer(name + ' ' + mac + ' ' + (addr.empty() ? "-" : addr) + ' ' +
               (mask.empty() ? "-" : mask) + ' ' + (running ? "running" : "not-running"));
    }
}

int RunInterfaces(const Args &args) {
    bool json = args.Has("--json");
    int mode = IFLIST_NO_SLAVE;
    if (const std::string *name = args.Value("--mode")) {
        if (*name == "no-master")
            mode = IFLIST_NO_MASTER;
        else if (*name == "no-slave")
            mode = IFLIST_NO_SLAVE;
        else if (*name == "all")
            mode = IFLIST_ALL;
        else {
            Say("interfaces: unknown mode '%s' (no-master, no-slave or all)", name->c_str());
            return kExitUsage;
        }
    }
    InterfaceInfo list[kMaxInterfaces];
    std::memset(list, 0, sizeof list);
    int count = GetInterfaceInfo(list, kMaxInterfaces, mode);
    if (count < 0) {
        Say("interfaces: cannot list the network interfaces");
        return kExitFailed;
    }
    for (int i = 0; i < count; ++i) PrintInterface(list[i], json);
    return kExitOk;
}

constexpr OptionDef kInterfacesOptions[] = {{"--mode", true}, {"--json", false}};

}  // namespace

const Verb kInterfacesVerb = {
    "interfaces",
    "interfaces [--json] [--mode no-master|no-slave|all]",
    "Prints the usable network interfaces, one a line: name, hardware address,\n"
    "IPv4 address, netmask (- when none) and running or not-running.  The mode\n"
    "(default no-slave, the bypass decision's own) leaves out bonding masters,\n"
    "bonding slaves, or neither.  --json: one object a line, {\"name\":...,\n"
    "\"hwaddr\":...,\"address\":...,\"netmask\":...,\"running\":...}.\n",
    kInterfacesOptions,
    Operands::kNone,
    false,
    RunInterfaces,
};

}  // namespace velkcli
