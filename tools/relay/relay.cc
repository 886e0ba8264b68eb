// SPDX-License-Identifier: MIT
// velkproxy relay: a proxy on this machine's loopback that sends each
// request the way the library decides for its URL, for programs that only
// read proxy variables.  The proxy is Squid, our own instance of it: its
// configuration made here (squid_conf.h), its decisions asked of our
// helper for every request, its parents and their credential made again
// and Squid reconfigured whenever the configuration changes.  While a
// credential is lent, only root and the group velkproxy may connect
// (group_rule.h).
//
// Changes are heard as watch hears them: inotify on the folders of the
// configuration, of /etc/hosts, /etc/group and /etc/passwd, and a signalfd;
// a burst of events is made one change.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "cli/fd_and_records.h"
#include "cli/json.h"
#include "cli/output.h"
#include "cli/reads.h"
#include "cli/verbs.h"
#include "relay/group_rule.h"
#include "relay/squid_child.h"
#include "relay/squid_conf.h"
#include "velkproxy.h"
#include "watch/watch.h"

#ifndef VELKPROXY_RELAY_HELPER
#error "the build names the decision helper's installed path"
#endif

namespace velkcli {
namespace {

using velkrelay::Errno;
using velkrelay::kSquid;
using velkrelay::Listen;

constexpr char kStateDir[] = "/run/velkproxy/relay";
constexpr char kSquidUser[] = "proxy";
constexpr char kSquidTemplates[] = "/usr/share/squid/errors/templates";
// Only the tests run a helper from the build tree.
constexpr char kHelperVariable[] = "VELKPROXY_RELAY_HELPER";

// A folder of `owner`:`group` with `mode`, made when missing and set when
// it was there.  The parents are made root's, 0755.
bool MakeFolder(const std::string &path, uid_t owner, gid_t group, mode_t mode,
                std::string &error) {
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        std::string parent = path.substr(0, slash);
        if (::mkdir(parent.c_str(), 0755) != 0 && errno != EEXIST)
            return error = Errno("cannot make " + parent), false;
    }
    if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST)
        return error = Errno("cannot make " + path), false;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return error = path + ": not a folder", false;
    if (::chown(path.c_str(), owner, group) != 0 || ::chmod(path.c_str(), mode) != 0)
        return error = Errno("cannot set the owner and mode of " + path), false;
    return true;
}

// Squid's error pages: its own, linked, and the relay's two.
bool MakeErrorPages(const std::string &dir, std::string &error) {
    if (!MakeFolder(dir, 0, 0, 0755, error)) return false;
    if (DIR *templates = ::opendir(kSquidTemplates)) {
        while (dirent *e = ::readdir(templates)) {
            std::string name = e->d_name;
            if (name.rfind("ERR_", 0) != 0) continue;
            std::string link = dir + "/" + name;
            ::unlink(link.c_str());
            ::symlink((std::string(kSquidTemplates) + "/" + name).c_str(), link.c_str());
        }
        ::closedir(templates);
    }
    return WriteAtomically(dir + "/" + velkrelay::kRefusedPage, velkrelay::RefusedPageText(),
                           {0, 0644}, error) &&
           WriteAtomically(dir + "/" + velkrelay::kUndecidedPage, velkrelay::UndecidedPageText(),
                           {0, 0644}, error);
}

class Relay {
public:
    std::vector<Listen> listens;
    std::string state_dir;
    std::string helper;
    uid_t squid_uid = 0;
    gid_t squid_gid = 0;

    velkrelay::SquidChild squid;

    std::string ConfPath() const { return state_dir + "/squid.conf"; }
    std::string CacheLog() const { return state_dir + "/squid/cache.log"; }

    // Everything the generated text comes from, read now.
    // Whether the proxy switch is on; a record that cannot be loaded counts
    // as on, so that its routes are taken as the library gives them.
    static bool ProxySwitchOn() {
        Setting setting(VELKProxySettingInit());
        int on = 1;
        if (setting) VELKProxySettingAttrBoolGet(setting.get(), PROXY_SETTING_ENABLED, &on);
        return on != 0;
    }

    velkrelay::Setup Current(std::vector<std::string> &errors) {
        velkrelay::Setup setup;
        setup.listens = listens;
        setup.state_dir = state_dir;
        setup.helper = helper;
        setup.squid_user = kSquidUser;
        // No parent from defaults that stand in for a configuration unread;
        // the helper refuses every request meanwhile.
        std::string why;
        if (!ConfigurationReadable(why)) {
            errors.push_back(why);
            return setup;
        }
        // While the switch is off the helper sends everything direct, and the
        // parents of before stay: Squid reconfigured closes its ports for a
        // moment, which the switch alone must not cost the next request.
        if (!ProxySwitchOn() && kept_parents_) {
            setup.parents = *kept_parents_;
            return setup;
        }
        std::vector<std::string> routes;
        for (const char *type : {"http://", "https://"}) {
            std::string route;
            if (RouteText(type, route) < 0)
                errors.push_back(std::string("no proxy for ") + type + ": " +
                                 VELKProxyStatusText(VELKProxyLastStatus()));
            else
                routes.push_back(route);
            ::explicit_bzero(route.data(), route.size());
        }
        setup.parents = velkrelay::ParentsOf(routes);
        for (std::string &r : routes) ::explicit_bzero(r.data(), r.size());
        WipeKeptLogins();
        kept_parents_ = setup.parents;
        return setup;
    }

    static bool LendsCredential(const velkrelay::Setup &setup) {
        return std::any_of(setup.parents.begin(), setup.parents.end(),
                           [](const velkrelay::Parent &p) { return !p.login.empty(); });
    }

    // The group rule for `credential`: in place while one is lent, gone
    // without.  False when a credential is lent and the rule is not there.
    bool KeepRule(bool credential, std::vector<std::string> &errors) {
        std::string error;
        std::vector<uid_t> members = velkrelay::GroupMembers(velkrelay::kRelayGroup);
        std::optional<gid_t> gid = velkrelay::GroupId(velkrelay::kRelayGroup);
        if (credential == rule_on_ && (!credential || (members == members_ && gid == gid_)))
            return true;
        if (credential) {
            if (!velkrelay::RunNft(velkrelay::RuleScript(listens, members, gid), error)) {
                errors.push_back("the group rule: " + error);
                return false;
            }
            members_ = members;
            gid_ = gid;
        } else if (!velkrelay::RunNft(velkrelay::RemovalScript(), error)) {
            errors.push_back("the group rule's removal: " + error);
        }
        rule_on_ = credential;
        return true;
    }

    void DropRule() {
        std::string error;
        if (rule_on_ && !velkrelay::RunNft(velkrelay::RemovalScript(), error))
            Say("relay: %s", error.c_str());
        rule_on_ = false;
    }

    bool WriteConf(const std::string &text, std::string &error) {
        if (text == written_) return true;
        if (!WriteAtomically(ConfPath(), text, {squid_gid, 0640}, error)) return false;
        written_ = text;
        return true;
    }

    // Makes the configuration again after `changes`; false when the relay
    // cannot go on safely (Squid gone, a credential without its rule).
    bool Refresh(const Changes &changes, bool first) {
        JsonObject line;
        line.List("changed", first ? std::vector<std::string>{"start"} : changes.What());
        std::vector<std::string> errors;
        if (changes.configuration || first) {
            int status = ConfCacheUpdate();
            if (status != 0) errors.push_back(std::string("cache: ") + VELKProxyStrError(status));
        }
        velkrelay::Setup setup = Current(errors);
        bool credential = LendsCredential(setup);
        std::string text = velkrelay::SquidConfText(setup);
        bool ok = true, reconfigured = false;
        std::string error;
        // A credential is lent only once the rule is in place, and the rule
        // goes only once Squid no longer lends it.
        if (credential && !KeepRule(true, errors)) {
            ok = false;
        } else if (!WriteConf(text, error)) {
            errors.push_back(error);
            ok = false;
        } else if (first) {
            if (!squid.Start(ConfPath(), error) || !squid.WaitAccepting(listens, error))
                errors.push_back(error), ok = false;
        } else if (text != reconfigured_text_ || changes.hosts || changes.signal) {
            if (squid.Reconfigure(CacheLog(), listens, error))
                reconfigured = true;
            else
                errors.push_back(error), ok = false;
        }
        if (ok) reconfigured_text_ = written_;
        if (ok && !credential) KeepRule(false, errors);
        ::explicit_bzero(text.data(), text.size());
        for (velkrelay::Parent &p : setup.parents) ::explicit_bzero(p.login.data(), p.login.size());
        line.Bool("credential", credential)
            .Number("parents", static_cast<long>(setup.parents.size()))
            .Bool("reconfigured", reconfigured);
        if (!errors.empty()) line.List("errors", errors);
        Answer(line.Done());
        std::fflush(stdout);
        return ok;
    }

    ~Relay() {
        ::explicit_bzero(written_.data(), written_.size());
        ::explicit_bzero(reconfigured_text_.data(), reconfigured_text_.size());
        WipeKeptLogins();
    }

private:
    void WipeKeptLogins() {
        if (!kept_parents_) return;
        for (velkrelay::Parent &p : *kept_parents_)
            ::explicit_bzero(p.login.data(), p.login.size());
    }

    bool rule_on_ = false;
    std::vector<uid_t> members_;
    std::optional<gid_t> gid_;
    std::string written_, reconfigured_text_;
    std::optional<std::vector<velkrelay::Parent>> kept_parents_;
};

int RunRelay(const Args &args) {
    Relay relay;
    for (const auto &[name, value] : args.options) {
        if (name != "--listen") continue;
        std::string why;
        std::optional<Listen> listen = velkrelay::ParseListen(value, why);
        if (!listen) {
            Say("relay: --listen %s: %s", value.c_str(), why.c_str());
            return kExitUsage;
        }
        relay.listens.push_back(*listen);
    }
    if (relay.listens.empty()) relay.listens = velkrelay::DefaultListens();
    const std::string *state = args.Value("--state-dir");
    relay.state_dir = state ? *state : kStateDir;
    if (relay.state_dir.empty() || relay.state_dir[0] != '/') {
        Say("relay: --state-dir takes an absolute path");
        return kExitUsage;
    }
    while (relay.state_dir.size() > 1 && relay.state_dir.back() == '/') relay.state_dir.pop_back();
    const char *helper = std::getenv(kHelperVariable);
    relay.helper = helper && helper[0] == '/' ? helper : VELKPROXY_RELAY_HELPER;
    if (::geteuid() != 0) {
        Say("relay: only root can run the relay (Squid and the group rule need it)");
        return kExitFailed;
    }
    const struct passwd *squid_user = ::getpwnam(kSquidUser);
    if (squid_user == nullptr || ::access(kSquid, X_OK) != 0) {
        Say("relay: Squid is not installed (%s and its user %s)", kSquid, kSquidUser);
        return kExitFailed;
    }
    relay.squid_uid = squid_user->pw_uid;
    relay.squid_gid = squid_user->pw_gid;
    if (::access(relay.helper.c_str(), X_OK) != 0) {
        Say("relay: the decision helper %s: %s", relay.helper.c_str(), std::strerror(errno));
        return kExitFailed;
    }
    ::signal(SIGPIPE, SIG_IGN);
    std::string error;
    if (!MakeFolder(relay.state_dir, 0, relay.squid_gid, 0750, error) ||
        !MakeFolder(relay.state_dir + "/squid", relay.squid_uid, relay.squid_gid, 0750, error) ||
        !MakeErrorPages(relay.state_dir + "/errors", error)) {
        Say("relay: %s", error.c_str());
        return kExitFailed;
    }

    Fd signals(SignalDescriptor(true));
    Fd inotify(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    if (signals.get() < 0 || inotify.get() < 0) {
        Say("relay: cannot wait on the kernel: %s", std::strerror(errno));
        return kExitFailed;
    }
    std::vector<Watched> watched;
    for (auto [path, flag] :
         {std::pair{kConfigurationPath, &Changes::configuration},
          std::pair{kHostsPath, &Changes::hosts}, std::pair{"/etc/group", &Changes::users},
          std::pair{"/etc/passwd", &Changes::users}})
        if (!WatchFolder(inotify.get(), "relay", path, flag, false, watched)) return kExitFailed;

    // A table left by a relay that was killed goes first; the first change
    // puts it back while a credential is lent.
    std::string stale;
    if (::access("/usr/sbin/nft", X_OK) == 0) velkrelay::RunNft(velkrelay::RemovalScript(), stale);
    if (!relay.Refresh({}, true)) {
        relay.squid.Stop();
        relay.DropRule();
        Say("relay: not started");
        return kExitFailed;
    }
    NotifyReady();
    Changes pending;
    Burst burst;
    for (;;) {
        pollfd fds[] = {{signals.get(), POLLIN, 0}, {inotify.get(), POLLIN, 0}};
        int ready = ::poll(fds, std::size(fds), burst.Timeout());
        if (ready < 0 && errno != EINTR) {
            Say("relay: poll: %s", std::strerror(errno));
            break;
        }
        bool before = pending.Any();
        if (ready > 0 && (fds[0].revents & POLLIN)) {
            if (EndAsked(signals.get(), pending)) {
                relay.squid.Stop();
                relay.DropRule();
                return kExitOk;
            }
            if (relay.squid.Ended()) {
                Say("relay: %s; the relay stops with it", relay.squid.Ending().c_str());
                break;
            }
        }
        if (ready > 0 && (fds[1].revents & POLLIN)) DrainInotify(inotify.get(), watched, pending);
        if (burst.Heard(before, pending.Any(), ready > 0)) {
            bool ok = relay.Refresh(pending, false);
            pending = {};
            burst.open = false;
            if (!ok) {
                Say("relay: stopped: it cannot go on safely");
                break;
            }
        }
    }
    relay.squid.Stop();
    relay.DropRule();
    return kExitFailed;
}

constexpr OptionDef kRelayOptions[] = {{"--listen", true}, {"--state-dir", true}};

}  // namespace

const Verb kRelayVerb = {
    "relay",
    "relay [--listen ADDR:PORT]... [--state-dir DIR]",
    "Runs a proxy on this machine's loopback until SIGTERM: each request goes\n"
    "directly or through the configured proxy as the library decides for its URL,\n"
    "asked afresh for every request, and the proxy's credential stays with the\n"
    "relay.  --listen: the addresses to serve, loopback ones only (default\n"
    "127.0.0.1:3129 and [::1]:3129).  A request that cannot be decided is refused\n"
    "with a page that says why, never sent directly.  While the proxy wants a\n"
    "credential only root and the members of the group velkproxy may connect.\n"
    "Squid runs as its own instance with a configuration made in DIR (default\n"
    "/run/velkproxy/relay), made again when /etc/proxy.conf, /etc/hosts,\n"
    "/etc/group or /etc/passwd change.  One JSON line a change; SIGHUP makes the\n"
    "configuration again.  Needs root, Squid and, for the credential, nftables.\n",
    kRelayOptions,
    Operands::kNone,
    false,
    RunRelay,
};

}  // namespace velkcli
