// SPDX-License-Identifier: MIT
// velkproxy watch: keeps the bridges' files (the variables of env, the
// auto-config file of pac) current for programs that read only them, and
// tells who asks when they change.
//
// It sleeps in poll(2) on what the kernel reports: inotify on the folders of
// the configuration and of /etc/hosts (a file replaced by a rename is seen
// as well as one written in place, and a missing one as soon as it comes
// back), rtnetlink for links and IPv4 addresses, and a signalfd.  A burst of
// events is made one change: the files are made again once the events have
// been quiet for a moment, or at the latest a second after the first.
// Every change makes every file from nothing, so a lost event (an overflow
// of either queue) costs nothing but a change that may rewrite nothing.
#include <fcntl.h>
#include <grp.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "export.h"
#include "json.h"
#include "output.h"
#include "owners.h"
#include "pac.h"
#include "protect.h"
#include "reads.h"
#include "safe_folder.h"
#include "verbs.h"

namespace velkcli {
namespace {

using Clock = std::chrono::steady_clock;

// A burst ends after this much quiet, and is cut this long after it began.
constexpr auto kQuiet = std::chrono::milliseconds(100);
constexpr auto kLongest = std::chrono::milliseconds(1000);
// The interfaces named in one change's line; more are left out of it.
constexpr std::size_t kMaxNamedInterfaces = 32;

// What happened since the files were last made.
struct Changes {
    bool configuration = false;
    bool hosts = false;
    bool interfaces = false;
    bool signal = false;
    std::vector<std::string> interface_names;

    bool Any() const { return configuration || hosts || interfaces || signal; }
    void AddInterface(std::string name) {
        interfaces = true;
        if (name.empty() || interface_names.size() == kMaxNamedInterfaces) return;
        if (std::find(interface_names.begin(), interface_names.end(), name) ==
            interface_names.end())
            interface_names.push_back(std::move(name));
    }
    std::vector<std::string> What() const {
        std::vector<std::string> what;
        if (configuration) what.push_back("configuration");
        if (hosts) what.push_back("hosts");
        if (interfaces) what.push_back("interfaces");
        if (signal) what.push_back("signal");
        return what;
    }
};

enum class Kind { kEnv, kCredentialEnv, kPac };

struct Target {
    Kind kind;
    std::string path;
};

std::string Folder(const std::string &path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string &path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The owner and mode of a file: a credential goes to root and the group
// velkproxy only, or to root alone where that group does not exist.
struct Access {
    gid_t group;
    mode_t mode;
};

Access AccessOf(Kind kind) {
    if (kind != Kind::kCredentialEnv) return {static_cast<gid_t>(-1), 0644};
    if (const struct group *g = ::getgrnam(kReadersGroup)) return {g->gr_gid, 0640};
    return {0, 0600};
}

std::optional<std::string> ReadWhole(const std::string &path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (fd.get() < 0) return std::nullopt;
    std::string text;
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n == 0) return text;
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        text.append(buf, static_cast<std::size_t>(n));
    }
}

// True when `path` is a regular file holding `text` with the access wanted.
bool AlreadyHolds(const std::string &path, const std::string &text, const Access &access) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if ((st.st_mode & 07777) != access.mode || st.st_uid != ::geteuid()) return false;
    if (access.group != static_cast<gid_t>(-1) && st.st_gid != access.group) return false;
    std::optional<std::string> now = ReadWhole(path);
    return now && *now == text;
}

// Replaces `path` by a file holding `text`, through a new file beside it and
// a rename, so that a reader sees the old file or the new one, never a part.
// The new file is private until its group and mode are set.
// Only into a folder that no other user can change, through its descriptor:
// a folder swapped for a link meanwhile never redirects the write.
bool WriteAtomically(const std::string &path, const std::string &text, const Access &access,
                     std::string &error) {
    std::string why;
    Fd dir(OpenSafeFolder(Folder(path), why));
    if (dir.get() < 0) {
        error = path + ": not written: " + why;
        return false;
    }
    if (ReplaceInFolder(dir.get(), BaseName(path), text, access.group, access.mode, why))
        return true;
    error = path + ": " + why;
    return false;
}

// A text attribute, up to its terminator or its end.
std::string AttributeText(const rtattr *a) {
    const auto *text = static_cast<const char *>(RTA_DATA(a));
    return std::string(text, ::strnlen(text, RTA_PAYLOAD(a)));
}

// The interface that an rtnetlink message is about, by the name it carries
// or, for an address, the name of its index.
std::string InterfaceName(const nlmsghdr *msg) {
    if (msg->nlmsg_type == RTM_NEWLINK || msg->nlmsg_type == RTM_DELLINK) {
        if (msg->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) return "";
        const auto *info = static_cast<const ifinfomsg *>(NLMSG_DATA(msg));
        int length = static_cast<int>(msg->nlmsg_len - NLMSG_LENGTH(sizeof *info));
        for (const rtattr *a = IFLA_RTA(info); RTA_OK(a, length); a = RTA_NEXT(a, length))
            if (a->rta_type == IFLA_IFNAME) return AttributeText(a);
        return "";
    }
    if (msg->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg))) return "";
    const auto *addr = static_cast<const ifaddrmsg *>(NLMSG_DATA(msg));
    int length = static_cast<int>(msg->nlmsg_len - NLMSG_LENGTH(sizeof *addr));
    for (const rtattr *a = IFA_RTA(addr); RTA_OK(a, length); a = RTA_NEXT(a, length))
        if (a->rta_type == IFA_LABEL) return AttributeText(a);
    char name[IF_NAMESIZE] = "";
    return ::if_indextoname(addr->ifa_index, name) ? name : "";
}

void DrainNetlink(int fd, Changes &changes) {
    alignas(nlmsghdr) char buf[8192];
    for (;;) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            // The queue overflowed: something changed, we cannot tell what.
            if (errno == ENOBUFS) changes.interfaces = true;
            return;
        }
        int length = static_cast<int>(n);
        for (auto *msg = reinterpret_cast<const nlmsghdr *>(buf); NLMSG_OK(msg, length);
             msg = NLMSG_NEXT(msg, length)) {
            switch (msg->nlmsg_type) {
                case RTM_NEWLINK:
                case RTM_DELLINK:
                case RTM_NEWADDR:
                case RTM_DELADDR:
                    changes.AddInterface(InterfaceName(msg));
                    break;
                default:
                    break;
            }
        }
    }
}

struct Watched {
    int folder;  // the inotify watch of its folder
    std::string name;
    bool Changes::*flag;
};

// The folders, not the files: a file replaced by a rename, removed or not
// yet there is still seen.
constexpr std::uint32_t kFolderEvents =
    IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE | IN_ATTRIB | IN_ONLYDIR;

// The configuration may be a link: the folder of the file that it names is
// watched too, and the link followed again whenever the configuration
// changes.  The first `fixed` entries are the paths' own.
void FollowConfiguration(int inotify, std::vector<Watched> &watched, std::size_t fixed) {
    char resolved[PATH_MAX];
    std::string target;
    if (::realpath(kConfigurationPath, resolved) != nullptr &&
        std::strcmp(resolved, kConfigurationPath) != 0)
        target = resolved;
    int wd =
        target.empty() ? -1 : ::inotify_add_watch(inotify, Folder(target).c_str(), kFolderEvents);
    for (std::size_t i = fixed; i < watched.size(); ++i) {
        bool kept = watched[i].folder == wd;
        for (std::size_t j = 0; j < fixed; ++j) kept |= watched[j].folder == watched[i].folder;
        if (!kept) ::inotify_rm_watch(inotify, watched[i].folder);
    }
    watched.resize(fixed);
    if (wd >= 0) watched.push_back({wd, BaseName(target), &Changes::configuration});
}

void DrainInotify(int fd, const std::vector<Watched> &watched, Changes &changes) {
    alignas(inotify_event) char buf[4096 + NAME_MAX + 1];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        for (char *at = buf; at < buf + n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(at);
            at += sizeof *event + event->len;
            // A folder no longer followed says nothing of the others.
            bool ours = false;
            for (const Watched &w : watched) ours |= event->wd == w.folder;
            bool all = (event->mask & IN_Q_OVERFLOW) != 0 ||
                       (ours && (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) != 0);
            for (const Watched &w : watched) {
                if (all || (event->wd == w.folder && event->len > 0 && w.name == event->name))
                    changes.*w.flag = true;
            }
        }
    }
}

// Tells systemd, when it started us as Type=notify, that the files exist.
void NotifyReady() {
    const char *socket_path = std::getenv("NOTIFY_SOCKET");
    if (socket_path == nullptr || socket_path[0] == '\0') return;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::size_t length = std::strlen(socket_path);
    if (length >= sizeof address.sun_path || (socket_path[0] != '/' && socket_path[0] != '@'))
        return;
    std::memcpy(address.sun_path, socket_path, length);
    if (address.sun_path[0] == '@') address.sun_path[0] = '\0';  // abstract
    Fd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return;
    constexpr char kReady[] = "READY=1";
    ::sendto(fd.get(), kReady, sizeof kReady - 1, MSG_NOSIGNAL,
             reinterpret_cast<const sockaddr *>(&address),
             static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length));
}

// Runs `command` with the shell, its output on our standard error so that
// standard output holds only the change lines; its exit status, or -1.
int RunCommand(const std::string &command) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, 2, 1);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The command gets the signals as a shell would give them: none
    // blocked, and SIGPIPE, which we ignore, back to its default.
    sigset_t none, pipe;
    sigemptyset(&none);
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &pipe);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const char *argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, "/bin/sh", &actions, &attr, const_cast<char **>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct Options {
    std::vector<Target> targets;
    EnvFormat format = EnvFormat::kShell;
    const std::string *command = nullptr;
};

// Makes every file again; one line on standard output says what changed,
// what was rewritten or removed, and how the command ended.
void Refresh(const Options &options, const Changes &changes, bool first) {
    JsonObject line;
    line.List("changed", first ? std::vector<std::string>{"start"} : changes.What());
    if (!changes.interface_names.empty()) line.List("interfaces", changes.interface_names);
    std::vector<std::string> errors;
    // A hand edit reaches the library's readers only through its cache.
    if (changes.configuration || first) {
        int status = ConfCacheUpdate();
        if (status != 0) errors.push_back(std::string("cache: ") + VELKProxyStrError(status));
    }
    bool need_env = false, need_credential = false, need_pac = false;
    for (const Target &t : options.targets) {
        need_env = need_env || t.kind == Kind::kEnv;
        need_credential = need_credential || t.kind == Kind::kCredentialEnv;
        need_pac = need_pac || t.kind == Kind::kPac;
    }
    std::optional<std::string> env, credential_env, pac;
    bool wants_credential = false;
    Exports values;
    if ((need_env || need_credential) && ConfigurationReadable("watch") &&
        ProxyExports("watch", false, values, &wants_credential)) {
        env = EnvText(values, options.format);
        if (need_credential && !wants_credential) {
            credential_env = "";  // none: the file is removed
        } else if (need_credential && ProxyExports("watch", true, values)) {
            credential_env = EnvText(values, options.format);
        }
    }
    std::string pac_text;
    if (need_pac && ConfigurationReadable("watch") && PacText(pac_text)) pac = std::move(pac_text);

    std::vector<std::string> rewritten, removed;
    for (const Target &t : options.targets) {
        const std::optional<std::string> &text = t.kind == Kind::kEnv   ? env
                                                 : t.kind == Kind::kPac ? pac
                                                                        : credential_env;
        if (!text) {
            errors.push_back(t.path +
                             ": not made: the configuration or the interfaces cannot be read");
            continue;
        }
        if (t.kind == Kind::kCredentialEnv && !wants_credential) {
            if (::unlink(t.path.c_str()) == 0)
                removed.push_back(t.path);
            else if (errno != ENOENT)
                errors.push_back(t.path + ": cannot remove: " + std::strerror(errno));
            continue;
        }
        Access access = AccessOf(t.kind);
        if (AlreadyHolds(t.path, *text, access)) continue;
        std::string error;
        if (WriteAtomically(t.path, *text, access, error))
            rewritten.push_back(t.path);
        else
            errors.push_back(error);
    }
    line.List("rewritten", rewritten).List("removed", removed);
    if (options.command && (!rewritten.empty() || !removed.empty()))
        line.Number("exec", RunCommand(*options.command));
    if (!errors.empty()) line.List("errors", errors);
    Answer(line.Done());
    std::fflush(stdout);
}

// A descriptor that delivers the signals that end or wake the watch.
int SignalDescriptor() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&set, s);
    if (::sigprocmask(SIG_BLOCK, &set, nullptr) != 0) return -1;
    return ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
}

int RunWatch(const Args &args) {
    Options options;
    if (const std::string *name = args.Value("--env-format")) {
        std::optional<EnvFormat> format = ParseEnvFormat(*name);
        if (!format) {
            Say("watch: --env-format takes shell or systemd, not '%s'", name->c_str());
            return kExitUsage;
        }
        options.format = *format;
    }
    for (const auto &[name, value] : args.options) {
        Kind kind;
        if (name == "--env")
            kind = Kind::kEnv;
        else if (name == "--credential-env")
            kind = Kind::kCredentialEnv;
        else if (name == "--pac")
            kind = Kind::kPac;
        else
            continue;
        if (value.empty()) {
            Say("watch: %s needs a file", name.c_str());
            return kExitUsage;
        }
        options.targets.push_back({kind, value});
    }
    options.command = args.Value("--exec");
    if (options.targets.empty()) {
        Say("watch needs a file to keep: --env, --credential-env or --pac");
        return kExitUsage;
    }
    ::signal(SIGPIPE, SIG_IGN);

    Fd signals(SignalDescriptor());
    Fd inotify(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    Fd netlink(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE));
    if (signals.get() < 0 || inotify.get() < 0 || netlink.get() < 0) {
        Say("watch: cannot wait on the kernel: %s", std::strerror(errno));
        return kExitFailed;
    }
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR;
    if (::bind(netlink.get(), reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0) {
        Say("watch: cannot listen to the interfaces' changes: %s", std::strerror(errno));
        return kExitFailed;
    }
    std::vector<Watched> watched;
    for (auto [path, flag] : {std::pair{kConfigurationPath, &Changes::configuration},
                              std::pair{kHostsPath, &Changes::hosts}}) {
        std::string folder = Folder(path);
        int wd = ::inotify_add_watch(inotify.get(), folder.c_str(), kFolderEvents);
        if (wd < 0) {
            Say("watch: cannot watch %s: %s", folder.c_str(), std::strerror(errno));
            return kExitFailed;
        }
        watched.push_back({wd, BaseName(path), flag});
    }
    const std::size_t fixed = watched.size();
    FollowConfiguration(inotify.get(), watched, fixed);

    Refresh(options, {}, true);
    NotifyReady();
    Changes pending;
    std::optional<Clock::time_point> began, last;
    for (;;) {
        int timeout = -1;
        if (began) {
            auto due = std::min(*last + kQuiet, *began + kLongest);
            auto left = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now());
            timeout = static_cast<int>(std::max<long>(0, left.count()));
        }
        pollfd fds[] = {
            {signals.get(), POLLIN, 0}, {inotify.get(), POLLIN, 0}, {netlink.get(), POLLIN, 0}};
        int ready = ::poll(fds, std::size(fds), timeout);
        if (ready < 0) {
            if (errno == EINTR) continue;
            Say("watch: poll: %s", std::strerror(errno));
            return kExitFailed;
        }
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo info;
            while (::read(signals.get(), &info, sizeof info) == sizeof info) {
                if (info.ssi_signo != SIGHUP) return kExitOk;
                pending.signal = true;
            }
        }
        bool before = pending.Any();
        if (fds[1].revents & POLLIN) {
            DrainInotify(inotify.get(), watched, pending);
            if (pending.configuration) FollowConfiguration(inotify.get(), watched, fixed);
        }
        if (fds[2].revents & POLLIN) DrainNetlink(netlink.get(), pending);
        if (pending.Any() && !before) began = Clock::now();
        if (pending.Any() && ready > 0) last = Clock::now();
        if (began && Clock::now() >= std::min(*last + kQuiet, *began + kLongest)) {
            Refresh(options, pending, false);
            pending = {};
            began.reset();
        }
    }
}

constexpr OptionDef kWatchOptions[] = {
    {"--env", true}, {"--env-format", true}, {"--credential-env", true},
    {"--pac", true}, {"--exec", true},
};

}  // namespace

const Verb kWatchVerb = {
    "watch",
    "watch [--env FILE] [--env-format shell|systemd] [--credential-env FILE] [--pac FILE] "
    "[--exec CMD]",
    "Keeps files current until SIGTERM: FILE of --env holds the variables of env\n"
    "without the credential (0644), FILE of --credential-env the variables with\n"
    "it (root:velkproxy 0640, or root 0600 without that group) or is removed when\n"
    "the proxy wants none, FILE of --pac the file of pac (0644).  Each is made at\n"
    "the start and again, with a rename, when /etc/proxy.conf, /etc/hosts or the\n"
    "interfaces and their IPv4 addresses change and its text changes with them.\n"
    "After each change that rewrote or removed a file CMD runs with /bin/sh.\n"
    "One JSON line a change says what changed, which files were rewritten or\n"
    "removed, and CMD's status.  SIGHUP makes the files again.\n",
    kWatchOptions,
    Operands::kNone,
    false,
    RunWatch,
};

}  // namespace velkcli
