// velkproxy: the appliance's proxy configuration and decisions on the command
// line, for administrators and shell scripts.  It calls only the library's
// exported functions, so it is answered as any client program would be.
// Answers go to standard output, everything else to standard error.
#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli_text.h"
#include "unread_conf.h"
#include "velkproxy.h"

#ifndef VELKPROXY_VERSION_TEXT
#error "the build defines VELKPROXY_VERSION_TEXT as the project's version"
#endif

namespace {

// Whatever a verb returns leaves the process as its exit status: Run picks the verb, ParseArgs
// fills an Args, the verb's run function answers, and Finish may turn the status into kExitFailed
// when the output could not be written. Usage errors leave with kExitUsage, and RunSet gives that
// status only when it has saved nothing.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// The enumeration's own limit: it keeps at most 32 names per call.
constexpr int kMaxInterfaces = 32;

// The attribute has the compiler check each call's arguments against its format, the first
// parameter, with the values starting at the second. Text from the user must therefore be passed
// through %s, not as the format itself.
[[gnu::format(printf, 1, 2)]] void Say(const char *format, ...) {
    std::fputs("velkproxy: ", stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
}

// Writes by length, so the view needs no terminating NUL. A failed write is not noticed here; it
// stays in the error state of stdout until Finish looks at it.
void Answer(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
}

// Also the explanation given when an Init call of the library returns null or an attribute setter
// fails.
const char *NoMemory() {
    return VELKProxyStrError(PROXY_ERR_ALLOC);
}

// Records made by the library go back through the library's own free function. unique_ptr does not
// call its deleter on null, so a failed Init needs no care here.
struct InfoDeleter {
    void operator()(VELK_PROXY_INFO *rec) const noexcept { VELKProxyInfoFree(rec); }
};
struct SettingDeleter {
    void operator()(VELK_PROXY_SETTING *rec) const noexcept { VELKProxySettingFree(rec); }
};
using Info = std::unique_ptr<VELK_PROXY_INFO, InfoDeleter>;
using Setting = std::unique_ptr<VELK_PROXY_SETTING, SettingDeleter>;

// ---------------------------------------------------------------------------
// The configuration keys that show and set know, in the order show prints.

enum class KeyKind { kSwitch, kPolicyText, kServerText };

// One row ties a key's written name to the library call that reads or writes it: kind chooses the
// family of calls, which is handed on as their selector.
struct Key {
    const char *name;
    KeyKind kind;
    int which;  // selector within its record
    // Also used as an index into two-element arrays in RunShow and RunSet, so the HTTP and HTTPS
    // type constants have to be 0 and 1. Policy keys carry a 0 that is not looked at.
    int type;   // proxy type of a server key
};

// RunShow prints in this order, and FindKey accepts exactly these names. A key added here is at
// once known to both show and set, but the help text of set lists the names separately.
constexpr Key kKeys[] = {
    {"proxy_enabled", KeyKind::kSwitch, PROXY_SETTING_ENABLED, 0},
    {"adv_enabled", KeyKind::kSwitch, PROXY_SETTING_ADV_ENABLED, 0},
    {"bypass_enabled", KeyKind::kSwitch, PROXY_SETTING_BYPASS_ENABLED, 0},
    {"auth_enabled", KeyKind::kSwitch, PROXY_SETTING_AUTH_ENABLED, 0},
    {"proxy_user", KeyKind::kPolicyText, PROXY_SETTING_USER, 0},
    {"proxy_pwd", KeyKind::kPolicyText, PROXY_SETTING_PWD, 0},
    {"http_host", KeyKind::kServerText, PROXY_INFO_HOST, PROXY_TYPE_HTTP},
    {"http_port", KeyKind::kServerText, PROXY_INFO_PORT, PROXY_TYPE_HTTP},
    {"https_host", KeyKind::kServerText, PROXY_INFO_HOST, PROXY_TYPE_HTTPS},
    {"https_port", KeyKind::kServerText, PROXY_INFO_PORT, PROXY_TYPE_HTTPS},
};

// The match is exact, including case. The pointer leads into the constant table, so a Change can
// keep it for as long as the program runs.
const Key *FindKey(std::string_view name) {
    for (const Key &key : kKeys)
        if (name == key.name) return &key;
    return nullptr;
}

// The kind is compared as well because selectors of server keys come from a different set of
// constants, and a number alone would not tell the two sets apart.
bool IsPassword(const Key &key) {
    return key.kind == KeyKind::kPolicyText && key.which == PROXY_SETTING_PWD;
}

// ---------------------------------------------------------------------------
// Arguments of a verb.

struct OptionDef {
    // Written with its leading dashes, since ParseArgs compares it with the argument as typed.
    const char *name;
    bool takes_value;
};

// The operands point into argv and are not copied, while option values are owned strings. Options
// stand in the order typed, each under the name from its OptionDef.
struct Args {
    std::vector<const char *> operands;
    std::vector<std::pair<std::string, std::string>> options;
    bool help = false;

    bool Has(std::string_view name) const {
        return std::any_of(options.begin(), options.end(),
                           [&](const auto &o) { return o.first == name; });
    }
    // Searches from the back, so the last of several wins: "--mode all --mode no-slave" gives
    // "no-slave". The pointer is into options and holds only while that vector is unchanged.
    const std::string *Value(std::string_view name) const {
        for (auto it = options.rbegin(); it != options.rend(); ++it)
            if (it->first == name) return &it->second;
        return nullptr;
    }
};

// How many operands a verb accepts: none, any number including zero, or at least one. Run enforces
// this before it calls the verb, so RunSet can count on having an operand.
enum class Operands { kNone, kAny, kSome };

struct Verb {
    const char *name;
    const char *synopsis;
    const char *help;
    std::span<const OptionDef> options;
    Operands operands;
    // Returns the exit status. It is called only after the options are known to belong to the verb
    // and the number of operands fits.
    int (*run)(const Args &);
};

// Sorts the arguments after the verb into operands and options, which may be mixed in any order.
// It stops at the first bad option with a message and false; out may then be partly filled and
// must not be used.
bool ParseArgs(const Verb &verb, int argc, char **argv, Args &out) {
    bool options_done = false;
    for (int i = 0; i < argc; ++i) {
        std::string_view arg = argv[i];
        // A lone "-" and an empty argument count as operands, and so does everything after "--".
        // That is the way to pass an operand that starts with a dash.
        if (options_done || arg == "-" || arg.empty() || arg[0] != '-') {
            out.operands.push_back(argv[i]);
            continue;
        }
        if (arg == "--") {
            options_done = true;
            continue;
        }
        // Parsing goes on after a help request, so a later unknown option is still an error and
        // hides the help.
        if (arg == "-h" || arg == "--help") {
            out.help = true;
            continue;
        }
        // Without '=' find gives npos and substr keeps the whole argument; "--mode=all" gives the
        // name "--mode", six characters long.
        std::string_view name = arg.substr(0, arg.find('='));
        const OptionDef *def = nullptr;
        for (const OptionDef &o : verb.options)
            if (name == o.name) def = &o;
        if (def == nullptr) {
            // The name is a view that may end in the middle of the argument, so its length is
            // passed along; this also keeps the text after '=' out of the message.
            Say("%s: unknown option '%.*s'", verb.name, static_cast<int>(name.size()), name.data());
            return false;
        }
        std::string value;
        // A name shorter than the argument means that an '=' was found. "--mode=" therefore counts
        // as a given, empty value and does not take the next argument.
        if (name.size() < arg.size()) {
            if (!def->takes_value) {
                Say("%s: %s takes no value", verb.name, def->name);
                return false;
            }
            value = arg.substr(name.size() + 1);
        } else if (def->takes_value) {
            if (i + 1 == argc) {
                Say("%s: %s needs a value", verb.name, def->name);
                return false;
            }
            // The next argument is taken as it stands, even with a leading dash: "--mode --help"
            // makes "--help" the mode and asks for no help.
            value = argv[++i];
        }
        out.options.emplace_back(def->name, std::move(value));
    }
    return true;
}

// ---------------------------------------------------------------------------
// Buffer sizes.  The queries never shorten a text, they fail; so the buffer
// is made large enough for what the configuration holds right now.

int AddressBufferSize() {
    // A floor that also serves when no record can be loaded. For a host of 80 characters and an
    // empty port the need is 80 + 3 + 2 = 85, the 2 being for the colon and the terminating NUL;
    // the larger need of the two types wins.
    std::size_t size = 64;
    for (int type : {PROXY_TYPE_HTTP, PROXY_TYPE_HTTPS}) {
        Info info(VELKProxyInfoInit(type));
        if (!info) continue;
        const char *host = VELKProxyInfoAttrGet(info.get(), PROXY_INFO_HOST);
        const char *port = VELKProxyInfoAttrGet(info.get(), PROXY_INFO_PORT);
        // An empty port is replaced by a default of at most three digits.
        std::size_t need = (host ? std::strlen(host) : 0) +
                           std::max<std::size_t>(port ? std::strlen(port) : 0, 3) + 2;
        size = std::max(size, need);
    }
    // The library takes sizes as int, so the value is capped before the cast to keep it from
    // turning negative.
    return static_cast<int>(std::min<std::size_t>(size, INT_MAX));
}

int CredentialBufferSize() {
    std::size_t size = 64;
    // If the policy cannot be loaded the floor of 64 stands, and it is left to the query that
    // follows to report a failure. The 2 added below is for the joining colon and the NUL.
    if (Setting setting{VELKProxySettingInit()}) {
        const char *user = VELKProxySettingAttrStrGet(setting.get(), PROXY_SETTING_USER);
        const char *pwd = VELKProxySettingAttrStrGet(setting.get(), PROXY_SETTING_PWD);
        size = std::max(size, (user ? std::strlen(user) : 0) + (pwd ? std::strlen(pwd) : 0) + 2);
    }
    return static_cast<int>(std::min<std::size_t>(size, INT_MAX));
}

// ---------------------------------------------------------------------------
// url and host.

// Why the bypass decision failed for `host`, found by asking its steps
// again: the library itself only answers -1.
std::string HostFailure(const char *host) {
    Setting setting(VELKProxySettingInit());
    if (!setting) return std::string("cannot load the policy: ") + NoMemory();
    // A datagram socket type makes the resolver list each address once, not once per socket type,
    // and AF_UNSPEC asks for every family it has.
    addrinfo hints{};
    hints.ai_flags = AI_PASSIVE;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *list = nullptr;
    int error = ::getaddrinfo(host, nullptr, &hints, &list);
    if (error != 0) {
        // EAI_SYSTEM means that the real cause is in errno, which must be read before another call
        // can change it; the other codes have texts of their own.
        const char *why = error == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(error);
        return std::string("cannot resolve '") + host + "': " + why;
    }
    bool other_family = false;
    for (addrinfo *ai = list; ai != nullptr; ai = ai->ai_next)
        if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6) other_family = true;
    ::freeaddrinfo(list);
    // Checked before the address family, so a failed interface listing is the cause named when
    // both apply. Only the sign of the result matters here.
    if (GetInterfaceInfo(nullptr, kMaxInterfaces, IFLIST_NO_SLAVE) < 0)
        return "cannot list the network interfaces";
    if (other_family) return "it resolves to an address that is neither IPv4 nor IPv6";
    // Reached when no step fails on being asked again, for instance when a name that could not be
    // resolved a moment ago now can.
    return "the bypass decision failed";
}

// Prints exactly one line on every path, an empty one on failure, so a script can pair answers
// with the URLs it passed. The cause goes to standard error.
bool AnswerUrl(const char *url) {
    // The host is a part of the URL, so the URL's length plus a NUL is enough for it.
    std::vector<char> host(std::strlen(url) + 1);
    int type = PROXY_TYPE_HTTP;
    if (ParseUrl(url, &type, host.data(), static_cast<int>(host.size())) != 0) {
        Say("%s: cannot take the host out of it", url);
        Answer("");
        return false;
    }
    int size = AddressBufferSize();
    std::vector<char> buf(size, '\0');
    // With the proxy switched off, or without a host for this type, every
    // connection goes direct, whatever the bypass decision would say; so a
    // host that cannot be resolved is no failure then.
    int used = VELKProxyGetAddr(type, buf.data(), size);
    // Asked only when the type has a proxy at all; the answer for this URL then replaces the
    // general one in both used and buf.
    if (used > 0) used = VELKProxyGetAddrByUrl(url, buf.data(), size);
    if (used == 1) {
        Answer(velkcli::ProxyUrl(buf.data()));
        return true;
    }
    if (used == 0) {
        Answer("direct://");
        return true;
    }
    // A negative answer may come from the bypass decision or from the address query. Asking the
    // decision alone tells them apart, and only in the first case is HostFailure worth running.
    std::string why = VELKProxyIsNeedProxy(host.data()) < 0 ? HostFailure(host.data())
                                                            : "the proxy address query failed";
    Say("%s: %s", url, why.c_str());
    Answer("");
    return false;
}

// Like AnswerUrl, prints one line whatever happens. Any result other than 1 or 0 is taken as a
// failure.
bool AnswerHost(const char *host) {
    switch (VELKProxyIsNeedProxy(host)) {
        case 1:
            Answer("proxy");
            return true;
        case 0:
            Answer("bypass");
            return true;
        default:
            Say("%s: %s", host, HostFailure(host).c_str());
            Answer("");
            return false;
    }
}

// Answers each operand, or each line of standard input when there is none.
int AnswerEach(const Args &args, bool (*answer)(const char *)) {
    bool ok = true;
    if (!args.operands.empty()) {
        // The call stands left of && on purpose: with the operands swapped, the first failure
        // would keep all later ones from being answered.
        for (const char *operand : args.operands) ok = answer(operand) && ok;
        return ok ? kExitOk : kExitFailed;
    }
    // getline allocates this buffer and enlarges it as needed, so one buffer serves all lines and
    // is freed once after the loop, also when reading failed.
    char *line = nullptr;
    std::size_t capacity = 0;
    ssize_t length;
    while ((length = ::getline(&line, &capacity, stdin)) >= 0) {
        // The line feed goes first, then a carriage return, so "host\r\n" becomes "host". A last
        // line without a line feed is still answered.
        if (length > 0 && line[length - 1] == '\n') line[--length] = '\0';
        if (length > 0 && line[length - 1] == '\r') line[--length] = '\0';
        // Blank lines get no answer at all, not even an empty one, so a script that counts answers
        // must not count them.
        if (length == 0) continue;
        ok = answer(line) && ok;
        // A script may wait for each answer before it writes the next line.
        std::fflush(stdout);
    }
    // getline returns -1 both at the end of input and on a read error; only the stream's error
    // state tells which it was.
    if (std::ferror(stdin)) {
        Say("cannot read standard input: %s", std::strerror(errno));
        ok = false;
    }
    std::free(line);
    return ok ? kExitOk : kExitFailed;
}

int RunUrl(const Args &args) {
    return AnswerEach(args, AnswerUrl);
}

int RunHost(const Args &args) {
    return AnswerEach(args, AnswerHost);
}

// ---------------------------------------------------------------------------
// show and set.

int RunShow(const Args &args) {
    bool show_password = args.Has("--show-password");
    Setting setting(VELKProxySettingInit());
    Info servers[2] = {Info(VELKProxyInfoInit(PROXY_TYPE_HTTP)),
                       Info(VELKProxyInfoInit(PROXY_TYPE_HTTPS))};
    // All three records are required up front, as the loop below uses them without another check.
    if (!setting || !servers[0] || !servers[1]) {
        Say("show: cannot load the configuration: %s", NoMemory());
        return kExitFailed;
    }
    // Collected first and written at the end, so a key that cannot be read leaves standard output
    // empty and not cut off halfway.
    std::string out;
    for (const Key &key : kKeys) {
        // Stays null when a getter fails, which is how all three kinds report a failure to the
        // single check below the switch.
        const char *value = nullptr;
        int on = 0;
        switch (key.kind) {
            case KeyKind::kSwitch:
                if (VELKProxySettingAttrBoolGet(setting.get(), key.which, &on) == 0)
                    value = on != 0 ? "yes" : "no";
                break;
            case KeyKind::kPolicyText:
                value = VELKProxySettingAttrStrGet(setting.get(), key.which);
                break;
            case KeyKind::kServerText:
                value = VELKProxyInfoAttrGet(servers[key.type].get(), key.which);
                break;
        }
        if (value == nullptr) {
            Say("show: cannot read %s", key.name);
            return kExitFailed;
        }
        // Replaced whatever its length, so the output does not tell a long password from a short
        // or an empty one.
        if (IsPassword(key) && !show_password) value = "********";
        out += key.name;
        out += '=';
        out += value;
        out += '\n';
    }
    std::fputs(out.c_str(), stdout);
    return kExitOk;
}

// One accepted KEY=VALUE argument. The key points into kKeys; for a switch the value is already
// known to be yes or no.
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

// Names the keys but not their values, so a password does not end up in the message. It returns
// false so that a caller can report and fail in one statement.
bool SaveFailed(const char *what, const std::vector<const Change *> &changes,
                const char *why = VELKProxyStrError(PROXY_ERR_WRITE_DEVICE)) {
    Say("set: cannot save %s (%s): %s", what, KeyNames(changes).c_str(), why);
    return false;
}

// Loads the record, lays the changes over it and applies it once. A failure before the apply
// leaves the configuration as it was.
bool SavePolicy(const std::vector<const Change *> &changes) {
    Setting setting(VELKProxySettingInit());
    if (!setting) return SaveFailed("the policy", changes, NoMemory());
    for (const Change *c : changes) {
        // RunSet has let through only yes or no, so everything that is not "yes" here means "no".
        // Changes are applied in the order typed, which lets the last one for a key win.
        int rc = c->key->kind == KeyKind::kSwitch
                     ? VELKProxySettingAttrBoolSet(setting.get(), c->key->which, c->value == "yes")
                     : VELKProxySettingAttrStrSet(setting.get(), c->key->which, c->value.c_str());
        if (rc != 0) return SaveFailed("the policy", changes, NoMemory());
    }
    // Asked again after the record was loaded, since the check in RunSet came earlier. A record
    // filled with defaults must not be applied over the values in the file.
    if (ConfigurationUnread())
        return SaveFailed("the policy", changes, "cannot read /etc/proxy.conf");
    if (VELKProxySettingApply(setting.get()) != 0) return SaveFailed("the policy", changes);
    return true;
}

// Does for one proxy type what SavePolicy does for the policy. The type is given both to load and
// to apply, and every change in the list must belong to it.
bool SaveServer(int type, const std::vector<const Change *> &changes) {
    const char *what = type == PROXY_TYPE_HTTPS ? "the HTTPS proxy" : "the HTTP proxy";
    Info info(VELKProxyInfoInit(type));
    if (!info) return SaveFailed(what, changes, NoMemory());
    for (const Change *c : changes)
        if (VELKProxyInfoAttrSet(info.get(), c->key->which, c->value.c_str()) != 0)
            return SaveFailed(what, changes, NoMemory());
    if (ConfigurationUnread()) return SaveFailed(what, changes, "cannot read /etc/proxy.conf");
    if (VELKProxyInfoApply(type, info.get()) != 0) return SaveFailed(what, changes);
    return true;
}

// Works in two passes: all arguments are checked and every fault gets its own message, then the
// accepted changes are grouped by record and saved. One bad argument is enough to keep the others
// from being saved.
int RunSet(const Args &args) {
    std::vector<Change> changes;
    bool refused = false;
    int position = 0;
    for (const char *arg : args.operands) {
        ++position;
        // Splits at the first '=', so "proxy_pwd=a=b" sets the value "a=b" and "proxy_pwd=" sets
        // an empty one.
        const char *eq = std::strchr(arg, '=');
        if (eq == nullptr) {
            // Not echoed: it may be a password typed without its key.
            Say("set: argument %d is not KEY=VALUE", position);
            refused = true;
            continue;
        }
        std::string name(arg, eq);
        std::string value(eq + 1);
        const Key *key = FindKey(name);
        if (key == nullptr) {
            Say("set: unknown key '%s'", name.c_str());
            refused = true;
        } else if (key->kind == KeyKind::kSwitch && value != "yes" && value != "no") {
            Say("set: %s takes yes or no, not '%s'", key->name, value.c_str());
            refused = true;
        } else if (value.find('\n') != std::string::npos) {
            // The file has one line per key and no escape for a line feed.
            Say("set: the value of %s holds a line feed", key->name);
            refused = true;
        } else {
            changes.push_back({key, std::move(value)});
        }
    }
    if (refused) {
        Say("set: nothing changed");
        return kExitUsage;
    }
    // One save per record, each with every change of its keys; a key given
    // twice takes its last value, as in the file.
    // Loaded from a configuration that could not be read, the records would
    // hold defaults in place of its values.
    if (ConfigurationUnread()) {
        Say("set: cannot read %s; nothing changed", kConfigurationPath);
        return kExitFailed;
    }
    // These lists point into changes, which must not grow or move from here on.
    std::vector<const Change *> policy, servers[2];
    for (const Change &c : changes)
        (c.key->kind == KeyKind::kServerText ? servers[c.key->type] : policy).push_back(&c);
    // Policy first, then HTTP, then HTTPS. The first failed save ends the run, and records saved
    // before it stay saved.
    if (!policy.empty() && !SavePolicy(policy)) return kExitFailed;
    for (int type : {PROXY_TYPE_HTTP, PROXY_TYPE_HTTPS})
        if (!servers[type].empty() && !SaveServer(type, servers[type])) return kExitFailed;
    return kExitOk;
}

// ---------------------------------------------------------------------------
// auth, interfaces, env.

int RunAuth(const Args &) {
    int size = CredentialBufferSize();
    std::vector<char> buf(size, '\0');
    int rc = VELKProxyGetAuth(buf.data(), size);
    if (rc < 0) {
        Say("auth: the credential query failed");
        return kExitFailed;
    }
    // A result of 0 means that there is no credential to give; nothing is printed, and the status
    // is still success.
    if (rc == 1) Answer(buf.data());
    return kExitOk;
}

// For the fixed-size text fields of an InterfaceInfo: the length is bounded by the field, so a
// text that fills it without a NUL is not read past its end.
std::string Field(const char *text, std::size_t size) {
    return std::string(text, ::strnlen(text, size));
}

int RunInterfaces(const Args &args) {
    int mode = IFLIST_NO_SLAVE;
    // Without the option the default set above stays. Option values are not checked by ParseArgs,
    // so a wrong mode is reported here, with the usage status.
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
    // Cleared so that a field the call leaves unwritten reads as an empty text or a zero.
    std::memset(list, 0, sizeof list);
    int count = GetInterfaceInfo(list, kMaxInterfaces, mode);
    if (count < 0) {
        Say("interfaces: cannot list the network interfaces");
        return kExitFailed;
    }
    for (int i = 0; i < count; ++i) {
        const InterfaceInfo &rec = list[i];
        // Six pairs of digits, five colons and the NUL make 12 + 5 + 1 = 18.
        char mac[18];
        std::snprintf(mac, sizeof mac, "%02x:%02x:%02x:%02x:%02x:%02x", rec.hwAddr[0],
                      rec.hwAddr[1], rec.hwAddr[2], rec.hwAddr[3], rec.hwAddr[4], rec.hwAddr[5]);
        std::string addr = Field(rec.szAddr, sizeof rec.szAddr);
        std::string mask = Field(rec.szNetmask, sizeof rec.szNetmask);
        // The "-" for an empty address or netmask keeps the number of columns the same on every
        // line, so that scripts can split at blanks.
        std::string line = Field(rec.szName, sizeof rec.szName) + ' ' + mac + ' ' +
                           (addr.empty() ? "-" : addr) + ' ' + (mask.empty() ? "-" : mask) + ' ' +
                           (rec.linkStatus != 0 ? "running" : "not-running");
        Answer(line);
    }
    return kExitOk;
}

// The no_proxy entries that come closest to the bypass decision: the ranges
// it treats as local and the subnets of the running interfaces.  Names are
// not resolved by the programs that read no_proxy, so only "localhost" is
// added by name.  False after a message.
bool NoProxyEntries(std::vector<std::string> &entries) {
    // Assigned, not appended, so whatever the caller had in the list is gone. The entry fc00::/6
    // takes in every IPv6 address whose first byte is fc to ff, hence unique local and link-local
    // ones.
    entries = {"localhost",      "10.0.0.0/8",    "127.0.0.0/8",    "::1",
               "169.254.0.0/16", "172.16.0.0/12", "192.168.0.0/16", "fc00::/6"};
    InterfaceInfo list[kMaxInterfaces];
    std::memset(list, 0, sizeof list);
    int count = GetInterfaceInfo(list, kMaxInterfaces, IFLIST_NO_SLAVE);
    if (count < 0) {
        Say("env: cannot list the network interfaces");
        return false;
    }
    for (int i = 0; i < count; ++i) {
        const InterfaceInfo &rec = list[i];
        // The same records the bypass decision passes over.
        if ((rec.ifFlags & IFF_UP) == 0 || rec.linkStatus == 0) continue;
        std::string addr_text = Field(rec.szAddr, sizeof rec.szAddr);
        std::string mask_text = Field(rec.szNetmask, sizeof rec.szNetmask);
        in_addr addr{}, mask{};
        // An interface without an IPv4 address has an empty text here, which inet_pton refuses; it
        // is passed over without a message.
        if (inet_pton(AF_INET, addr_text.c_str(), &addr) != 1 ||
            inet_pton(AF_INET, mask_text.c_str(), &mask) != 1)
            continue;
        std::optional<std::string> cidr = velkcli::SubnetCidr(addr, mask);
        if (!cidr) {
            // A CIDR entry can only be wider or narrower than such a subnet;
            // leaving it out sends its hosts through the proxy, never past it.
            Say("env: %s: netmask %s has no prefix length; its subnet is left out of no_proxy",
                Field(rec.szName, sizeof rec.szName).c_str(), mask_text.c_str());
            continue;
        }
        if (std::find(entries.begin(), entries.end(), *cidr) == entries.end())
            entries.push_back(std::move(*cidr));
    }
    return true;
}

// Gathers addresses, credential and bypass list in turn and prints only when all have succeeded,
// so that a shell evaluating the output does not get half of the settings.
int RunEnv(const Args &args) {
    bool with_credential = args.Has("--with-credential");
    int size = AddressBufferSize();
    // Indexed by proxy type, with the HTTP type at 0 and the HTTPS type at 1; an entry left empty
    // means no proxy for that type and later becomes an unset line.
    std::string proxies[2];
    for (int type : {PROXY_TYPE_HTTP, PROXY_TYPE_HTTPS}) {
        std::vector<char> buf(size, '\0');
        int rc = VELKProxyGetAddr(type, buf.data(), size);
        if (rc < 0) {
            Say("env: the proxy address query failed");
            return kExitFailed;
        }
        if (rc == 1) proxies[type] = buf.data();
    }
    bool any = !proxies[0].empty() || !proxies[1].empty();

    std::string userinfo;
    if (any) {
        int csize = CredentialBufferSize();
        std::vector<char> buf(csize, '\0');
        // Asked even without --with-credential, so that the user can be told that the proxy wants
        // one.
        int rc = VELKProxyGetAuth(buf.data(), csize);
        if (rc < 0) {
            Say("env: the credential query failed");
            return kExitFailed;
        }
        if (rc == 1 && with_credential) {
            // Basic authentication has no colon in the user, so the first
            // colon of the credential is the one that joins the two parts.
            std::string_view credential = buf.data();
            // For "ann:a:b" the first colon is at 3, which gives the user "ann" and the password
            // "a:b". Both parts are encoded separately, and the joining colon is added unencoded.
            std::size_t colon = credential.find(':');
            userinfo = velkcli::PercentEncode(credential.substr(0, colon)) + ':' +
                       velkcli::PercentEncode(credential.substr(colon + 1));
        } else if (rc == 1) {
            Say("env: the proxy wants a credential; --with-credential puts it into the URLs");
        }
    }

    // Stays empty, and is so printed as unset, when no type has a proxy or when bypass is switched
    // off.
    std::string no_proxy;
    if (any) {
        Setting setting(VELKProxySettingInit());
        int bypass = 0;
        if (!setting || VELKProxySettingAttrBoolGet(setting.get(), PROXY_SETTING_BYPASS_ENABLED,
                                                    &bypass) != 0) {
            Say("env: cannot load the policy: %s", NoMemory());
            return kExitFailed;
        }
        if (bypass != 0) {
            std::vector<std::string> entries;
            if (!NoProxyEntries(entries)) return kExitFailed;
            for (const std::string &entry : entries) {
                if (!no_proxy.empty()) no_proxy += ',';
                no_proxy += entry;
            }
        }
    }

    // The values are complete before anything is formatted. The loop below quotes each one for the
    // shell, because the output is meant to be evaluated.
    const struct {
        const char *name;
        std::string value;
    } lines[] = {
        {"http_proxy", proxies[0].empty() ? "" : velkcli::ProxyUrl(proxies[0], userinfo)},
        {"https_proxy", proxies[1].empty() ? "" : velkcli::ProxyUrl(proxies[1], userinfo)},
        {"no_proxy", no_proxy},
    };
    std::string out;
    for (const auto &line : lines) {
        // Unset rather than empty: an empty variable means different things
        // to different programs.
        if (line.value.empty())
            out += std::string("unset ") + line.name + '\n';
        else
            out +=
                std::string("export ") + line.name + '=' + velkcli::ShellQuote(line.value) + '\n';
    }
    std::fputs(out.c_str(), stdout);
    return kExitOk;
}

// ---------------------------------------------------------------------------
// The verbs and their help.

constexpr OptionDef kShowOptions[] = {{"--show-password", false}};
// The true makes ParseArgs require a value, given either as "--mode=all" or as "--mode all".
constexpr OptionDef kInterfacesOptions[] = {{"--mode", true}};
constexpr OptionDef kEnvOptions[] = {{"--with-credential", false}};

// PrintUsage lists the verbs in this order. Each help text ends with its own line feed, as Run
// adds none, and the spans refer to the option arrays above, which must outlive the table.
const Verb kVerbs[] = {
    {"url",
     "url [URL...]",
     "For each URL, or each line of standard input when none is given, prints\n"
     "direct:// when it is reached without a proxy, or http://HOST:PORT of the\n"
     "proxy to use.  With the proxy switched off, or without a proxy host for the\n"
     "URL's type, the answer is direct://.  A URL that cannot be decided gives an\n"
     "empty line and a message on standard error; the exit status is then 1.\n",
     {},
     Operands::kAny,
     RunUrl},
    {"host",
     "host [HOST...]",
     "For each host name or address, or each line of standard input when none is\n"
     "given, prints the bypass decision: proxy or bypass.  A host that cannot be\n"
     "decided gives an empty line and a message on standard error; the exit\n"
     "status is then 1.  The decision does not look at the proxy switch.\n",
     {},
     Operands::kAny,
     RunHost},
    {"show", "show [--show-password]",
     "Prints every key of the policy and of the two proxies as KEY=VALUE lines,\n"
     "as the library loads them: defaults for missing keys, switches as yes or\n"
     "no.  The password is shown as ******** unless --show-password is given.\n",
     kShowOptions, Operands::kNone, RunShow},
    {"set",
     "set KEY=VALUE...",
     "Changes keys and saves them into /etc/proxy.conf, one save per record\n"
     "touched.  Keys: proxy_enabled, adv_enabled, bypass_enabled, auth_enabled\n"
     "(yes or no), proxy_user, proxy_pwd, http_host, http_port, https_host,\n"
     "https_port.  Every argument is checked first: an unknown key, a switch value\n"
     "other than yes or no, or a value with a line feed changes nothing and exits\n"
     "with status 2.  A failed save exits with status 1.\n",
     {},
     Operands::kSome,
     RunSet},
    {"auth",
     "auth",
     "Prints the proxy credential, USER:PASSWORD, when the proxy and\n"
     "authentication are switched on; nothing otherwise.\n",
     {},
     Operands::kNone,
     RunAuth},
    {"interfaces", "interfaces [--mode no-master|no-slave|all]",
     "Prints the usable network interfaces, one a line: name, hardware address,\n"
     "IPv4 address, netmask (- when none) and running or not-running.  The mode\n"
     "(default no-slave, the bypass decision's own) leaves out bonding masters,\n"
     "bonding slaves, or neither.\n",
     kInterfacesOptions, Operands::kNone, RunInterfaces},
    {"env", "env [--with-credential]",
     "Prints http_proxy, https_proxy and no_proxy for a POSIX shell:\n"
     "  eval \"$(velkproxy env)\"\n"
     "A type without a proxy is unset.  no_proxy holds the private ranges and the\n"
     "subnets of the running interfaces when bypass is on.  The credential is put\n"
     "into the URLs only with --with-credential.\n",
     kEnvOptions, Operands::kNone, RunEnv},
};

// Only the full name matches; abbreviations are unknown verbs.
const Verb *FindVerb(std::string_view name) {
    for (const Verb &verb : kVerbs)
        if (name == verb.name) return &verb;
    return nullptr;
}

// The caller chooses the stream: standard output when help was asked for, standard error when the
// command line was incomplete.
void PrintUsage(std::FILE *out) {
    std::fputs(
        "Usage: velkproxy VERB [OPTION...] [ARGUMENT...]\n"
        "Shows and changes the proxy configuration, and answers whether a URL or a\n"
        "host goes through the proxy, as the proxy library answers its programs.\n"
        "\nVerbs:\n",
        out);
    for (const Verb &verb : kVerbs) std::fprintf(out, "  velkproxy %s\n", verb.synopsis);
    std::fputs(
        "\nOptions:\n"
        "  -h, --help   this help; velkproxy VERB --help for a verb's\n"
        "  --version    the version\n"
        "\nExit status: 0 done, 1 a query or a save failed, 2 wrong usage.\n",
        out);
}

// Reports a failed write of the answers, which would otherwise pass unseen.
int Finish(int status) {
    // Flushing brings out errors of text still in the buffer, and ferror those of earlier writes.
    // Either one replaces the verb's own status, so every path that prints answers has to return
    // through here.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        Say("cannot write to standard output: %s", std::strerror(errno));
        return kExitFailed;
    }
    return status;
}

int Run(int argc, char **argv) {
    if (argc < 2) {
        PrintUsage(stderr);
        return kExitUsage;
    }
    std::string_view first = argv[1];
    // These options are recognised only in the first place, and whatever follows them is ignored.
    // After a verb, ParseArgs handles -h and --help instead.
    if (first == "-h" || first == "--help") {
        PrintUsage(stdout);
        return Finish(kExitOk);
    }
    if (first == "--version") {
        Answer("velkproxy " VELKPROXY_VERSION_TEXT);
        return Finish(kExitOk);
    }
    const Verb *verb = FindVerb(first);
    if (verb == nullptr) {
        Say("unknown verb '%s'; try velkproxy --help", argv[1]);
        return kExitUsage;
    }
    Args args;
    // Skips the program name and the verb, so the operand positions that RunSet reports start at 1
    // after the verb.
    if (!ParseArgs(*verb, argc - 2, argv + 2, args)) {
        Say("try velkproxy %s --help", verb->name);
        return kExitUsage;
    }
    // Comes before the operand checks, so that "set --help" works although set needs an argument.
    if (args.help) {
        std::printf("Usage: velkproxy %s\n%s", verb->synopsis, verb->help);
        return Finish(kExitOk);
    }
    if (verb->operands == Operands::kNone && !args.operands.empty()) {
        Say("%s takes no argument; try velkproxy %s --help", verb->name, verb->name);
        return kExitUsage;
    }
    if (verb->operands == Operands::kSome && args.operands.empty()) {
        Say("%s needs an argument; try velkproxy %s --help", verb->name, verb->name);
        return kExitUsage;
    }
    return Finish(verb->run(args));
}

}  // namespace

// Strings and vectors throughout the program report lack of memory by throwing; catching it here
// gives a message and the failure status where the process would otherwise be terminated.
int main(int argc, char **argv) {
    try {
        return Run(argc, argv);
    } catch (const std::bad_alloc &) {
        Say("%s", NoMemory());
        return kExitFailed;
    }
}
