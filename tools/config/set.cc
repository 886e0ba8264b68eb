// SPDX-License-Identifier: MIT
// set: every argument checked, then one save of every key given.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/fd_and_records.h"
#include "cli/json.h"
#include "cli/output.h"
#include "cli/password.h"
#include "cli/reads.h"
#include "cli/verbs.h"
#include "config/file_values.h"
#include "config/key_list.h"
#include "config/protect.h"

namespace velkcli {
namespace {

struct Change {
    const Key *key;
    std::string value;
};

std::string KeyNames(const std::vector<const Change *> &changes) {
    std::string names;
    for (const Change *c : changes) {
        if (!names.empty()) names += ", ";
        names += c->key->name;
    }
    return names;
}

// The records that `changes` touch, in words: "the policy and the HTTP proxy".
std::string RecordNames(const std::vector<const Change *> &changes) {
    bool policy = false, servers[2] = {false, false};
    for (const Change *c : changes)
        (c->key->kind == KeyKind::kServerText ? servers[c->key->type] : policy) = true;
    std::vector<const char *> names;
    if (policy) names.push_back("the policy");
    if (servers[PROXY_TYPE_HTTP]) names.push_back("the HTTP proxy");
    if (servers[PROXY_TYPE_HTTPS]) names.push_back("the HTTPS proxy");
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += i + 1 == names.size() ? " and " : ", ";
        out += names[i];
    }
    return out;
}

// The configuration file's bytes, or nullopt when it cannot be read.
std::optional<std::string> FileText() {
    std::string text, why;
    if (ReadConfiguration(text, why) == FileRead::kRead) return text;
    WipeSecret(text);
    return std::nullopt;
}

// Whether the last line of every changed key holds its new value, as the
// library reads the file; through views, so that no copy of the password
// is made.
bool HoldsChanges(std::string_view text, const std::vector<const Change *> &changes) {
    std::map<std::string_view, std::string_view> last;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        std::size_t eq = line.find('=');
        if (eq != std::string_view::npos) last[line.substr(0, eq)] = line.substr(eq + 1);
    }
    for (const Change *c : changes) {
        auto at = last.find(c->key->name);
        if (at == last.end() || at->second != c->value) return false;
    }
    return true;
}

// One save of some keys of the records, made under the library's lock from
// the file as it stands then.  A failed answer after which the file holds
// the change is a save that landed, but whose cache refresh (or sync) did
// not: a warning, not a failure.
bool Save(const std::vector<const Change *> &changes) {
    std::vector<const char *> keys, values;
    for (const Change *c : changes) {
        keys.push_back(c->key->name);
        values.push_back(c->value.c_str());
    }
    // The file holds the password: both copies are wiped, whatever happens.
    std::optional<std::string> before = FileText(), after;
    bool saved = VELKProxyKeysApply(keys.data(), values.data(), static_cast<int>(keys.size())) == 0;
    if (!saved) {
        after = FileText();
        saved = after && after != before && HoldsChanges(*after, changes);
        if (saved)
            Say("set: warning: %s (%s) saved, but the library reported a failure after the "
                "save (see the system log); readers may see the old values until the next save",
                RecordNames(changes).c_str(), KeyNames(changes).c_str());
        else
            Say("set: cannot save %s (%s): %s", RecordNames(changes).c_str(),
                KeyNames(changes).c_str(), VELKProxyStrError(PROXY_ERR_WRITE_DEVICE));
    }
    for (auto *text : {&before, &after})
        if (*text) WipeSecret(**text);
    return saved;
}

// Which keys would change the file's reading and which are already as
// asked; a key given twice counts once, with its last value.
struct Outcome {
    std::vector<const Change *> changed, unchanged;
};

Outcome Compare(const std::vector<Change> &changes, const FileValues &current) {
    Outcome out;
    std::vector<const Key *> seen;
    for (const Change &c : changes) {
        if (std::find(seen.begin(), seen.end(), c.key) != seen.end()) continue;
        seen.push_back(c.key);
        const Change *last = &c;
        for (const Change &d : changes)
            if (d.key == c.key) last = &d;
        (AlreadyAsAsked(*c.key, current, last->value) ? out.unchanged : out.changed)
            .push_back(last);
    }
    return out;
}

std::string OutcomeJson(const Outcome &outcome) {
    auto names = [](const std::vector<const Change *> &changes) {
        std::vector<std::string> out;
        for (const Change *c : changes) out.emplace_back(c->key->name);
        return out;
    };
    return JsonObject()
        .List("changed", names(outcome.changed))
        .List("unchanged", names(outcome.unchanged))
        .Done();
}

std::string Quoted(const std::string &value) {
    return "'" + value + "'";
}

// What a save would change: each key's old and new value, a password only
// as changed.
void PrintDryRun(const Outcome &outcome, const FileValues &current) {
    for (const Change *c : outcome.changed) {
        if (c->key->secret) {
            Answer(std::string(c->key->name) + ": changed (not shown)");
            continue;
        }
        std::string value = c->value;
        if (c->key->kind == KeyKind::kSwitch)
            for (char &ch : value) ch = static_cast<char>(ch | 0x20);
        Answer(std::string(c->key->name) + ": " + Quoted(current.Value(*c->key)) + " -> " +
               Quoted(value));
    }
    for (const Change *c : outcome.unchanged) Answer(std::string(c->key->name) + ": unchanged");
}

// The arguments as changes, every one checked; false after a message for
// each that is refused.  A password is never echoed.
bool ReadChanges(const Args &args, std::vector<Change> &changes, Change *&from_input) {
    bool refused = false;
    int position = 0;
    bool password_from_input = false;
    from_input = nullptr;
    for (const char *arg : args.operands) {
        ++position;
        const char *eq = std::strchr(arg, '=');
        if (eq == nullptr) {
            // Not echoed: it may be a password typed without its key.
            Say("set: argument %d is not KEY=VALUE", position);
            refused = true;
            continue;
        }
        std::string name(arg, eq);
        const Key *key = FindKey(name);
        if (key == nullptr) {
            Say("set: unknown key '%s'", name.c_str());
            refused = true;
            continue;
        }
        Change change{key, eq + 1};
        // A switch is read in any case; it is written as the loads' own word.
        if (key->kind == KeyKind::kSwitch)
            for (const char *word : {"yes", "no"})
                if (::strcasecmp(change.value.c_str(), word) == 0) change.value = word;
        if (key->secret && change.value == "-") {
            if (password_from_input) {
                Say("set: %s=- is given twice; standard input holds one password", key->name);
                refused = true;
            }
            password_from_input = true;
            changes.push_back(std::move(change));
            continue;
        }
        // The words never echo a password nor a value over several lines.
        if (std::optional<std::string> why = ValueProblem(key->name, change.value.c_str())) {
            Say("set: %s", why->c_str());
            refused = true;
            continue;
        }
        if (key->secret)
            Say("set: a password on the command line can be read by other users; "
                "%s=- reads it from standard input",
                key->name);
        changes.push_back(std::move(change));
    }
    // Pointers only once the vector has stopped growing.
    for (Change &c : changes)
        if (c.key->secret && c.value == "-") from_input = &c;
    return !refused;
}

// A password saved into a file that others may read is theirs too; the
// save keeps the file's mode, so it is said once, after the save.
void WarnIfExposed(const std::vector<Change> &changes) {
    for (const Change &c : changes)
        if (c.key->secret && !c.value.empty()) {
            if (ConfigurationExposed())
                Say("set: %s can be read by users other than root and group %s; "
                    "velkproxy protect makes it root:%s 0640",
                    kConfigurationPath, kReadersGroup, kReadersGroup);
            return;
        }
}

int RunSet(const Args &args) {
    std::vector<Change> changes;
    Change *from_input = nullptr;
    if (!ReadChanges(args, changes, from_input)) {
        Say("set: nothing changed");
        return kExitUsage;
    }
    if (!ConfigurationReadable("set")) {
        Say("set: nothing changed");
        return kExitFailed;
    }
    if (from_input != nullptr) {
        int status = ReadPassword("set", from_input->value);
        if (status != kExitOk) {
            Say("set: nothing changed");
            return status;
        }
    }
    // Loaded from a configuration that could not be read, the records would
    // hold defaults in place of its values.
    if (ConfigurationUnread()) {
        Say("set: cannot read %s; nothing changed", kConfigurationPath);
        return kExitFailed;
    }
    // Compared with the file itself: a hand edit that the cache has not
    // followed is a value to change.
    FileValues current;
    std::string why;
    if (!current.Read(why)) {
        Say("set: cannot read %s: %s; nothing changed", kConfigurationPath, why.c_str());
        if (from_input != nullptr) WipeSecret(from_input->value);
        return kExitFailed;
    }
    const Outcome outcome = Compare(changes, current);
    const bool json = args.Has("--json");
    if (args.Has("--dry-run") || outcome.changed.empty()) {
        if (json)
            Answer(OutcomeJson(outcome));
        else if (args.Has("--dry-run"))
            PrintDryRun(outcome, current);
        else
            Answer("nothing changed: every value is already as asked");
        if (from_input != nullptr) WipeSecret(from_input->value);
        return kExitOk;
    }
    // One save of every change, whatever records they touch, so that no
    // reader sees a switch on before its host; a key given twice takes its
    // last value, as in the file.
    std::vector<const Change *> all;
    for (const Change &c : changes) all.push_back(&c);
    bool saved = Save(all);
    if (saved) WarnIfExposed(changes);
    if (saved && json) Answer(OutcomeJson(outcome));
    if (from_input != nullptr) WipeSecret(from_input->value);
    return saved ? kExitOk : kExitFailed;
}

constexpr OptionDef kSetOptions[] = {{"--dry-run", false}, {"--json", false}};

}  // namespace

const Verb kSetVerb = {
    "set",
    "set [--dry-run] [--json] KEY=VALUE...",
    "Changes keys and saves them into /etc/proxy.conf in one save: readers see\n"
    "all of the changes or none.  The keys are those that show prints, the switches taking yes or\n"
    "no in any case, written in lower case.  proxy_pwd=- reads the password\n"
    "from standard input, one line;\n"
    "on a terminal it asks without echo.  Every argument is checked first: an\n"
    "unknown key, a host that is not a name or an address, a port outside 1 to\n"
    "65535, a switch other than yes or no, a user with a colon, a no_proxy entry\n"
    "that would match nothing (one with a port, a '*' within a name, a blank\n"
    "within an entry, an address with a bad prefix) or a value with a line\n"
    "feed changes nothing and exits with status 2, naming the entry.  Each save\n"
    "changes only the keys given, applied to the file as it stands when the save\n"
    "runs, so that changes made meanwhile are kept.  A save that left the file\n"
    "unchanged exits with status 1; one that changed the file but could not\n"
    "refresh the cache afterwards exits 0 after a warning.  When every value is\n"
    "already as asked, as the library reads /etc/proxy.conf itself, nothing is\n"
    "written (the file keeps its inode and time) and set says so.\n"
    "--dry-run: prints each key's old and new value (a password only as changed)\n"
    "and writes nothing.\n"
    "--json: prints {\"changed\":[KEYS],\"unchanged\":[KEYS]} instead.\n",
    kSetOptions,
    Operands::kSome,
    false,
    RunSet,
};

}  // namespace velkcli
