// SPDX-License-Identifier: MIT
// What the parts of watch share: what changed since the files were last made,
// the files to keep, and each part's entry.
#ifndef VELKPROXY_TOOLS_WATCH_H
#define VELKPROXY_TOOLS_WATCH_H

#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bridges/export.h"
#include "cli/fd_and_records.h"
#include "cli/verbs.h"

namespace velkcli {

// The interfaces named in one change's line; more are left out of it.
constexpr std::size_t kMaxNamedInterfaces = 32;

// What happened since the files were last made; the relay hears users
// (/etc/group, /etc/passwd) where watch hears interfaces.
struct Changes {
    bool configuration = false;
    bool hosts = false;
    bool interfaces = false;
    bool users = false;
    bool signal = false;
    std::vector<std::string> interface_names;

    bool Any() const { return configuration || hosts || interfaces || users || signal; }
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
        if (users) what.push_back("users");
        if (signal) what.push_back("signal");
        return what;
    }
};

// When the pending burst of events is due: after a quiet moment, or at the
// latest kLongest after its first event.
struct Burst {
    static constexpr auto kQuiet = std::chrono::milliseconds(100);
    static constexpr auto kLongest = std::chrono::milliseconds(1000);
    using Clock = std::chrono::steady_clock;

    bool open = false;
    Clock::time_point began, last;

    Clock::time_point Due() const { return std::min(last + kQuiet, began + kLongest); }
    // After a wake-up: the burst begins with its first change and lasts while
    // events come; true when it is due.
    bool Heard(bool before, bool pending, bool events) {
        if (pending && !before) {
            open = true;
            began = Clock::now();
        }
        if (pending && events) last = Clock::now();
        return open && Clock::now() >= Due();
    }
    int Timeout() const {
        if (!open) return -1;
        auto left = std::chrono::ceil<std::chrono::milliseconds>(Due() - Clock::now());
        return static_cast<int>(std::max<long>(0, left.count()));
    }
};

enum class Kind { kEnv, kCredentialEnv, kPac };

struct Target {
    Kind kind;
    std::string path;
};

struct Options {
    std::vector<Target> targets;
    EnvFormat format = EnvFormat::kShell;
    const std::string *command = nullptr;
    std::optional<std::string> relay;  // the relay's address with --relay
};

// options.cc: the files and the command from the arguments, or the exit
// status after a message.
std::optional<int> ReadOptions(const Args &args, Options &out);

// loop.cc: the watch itself, until a signal ends it.
int RunWatch(const Args &args);
// Tells systemd, when it started us as Type=notify, that we are ready.
void NotifyReady();

// rewrite.cc: makes every file again and prints the change's line.
void Refresh(const Options &options, const Changes &changes, bool first);

// files.cc: a path's folder and its last part, and one file written.
std::string Folder(const std::string &path);
std::string BaseName(const std::string &path);
// A regular file's whole text, never through a link.
std::optional<std::string> ReadWhole(const std::string &path);
// The owner and mode of a file: a credential goes to root and the group
// velkproxy only, or to root alone where that group does not exist.
struct Access {
    gid_t group;
    mode_t mode;
};
Access AccessOf(Kind kind);
// True when `path` is a regular file holding `text` with the access wanted.
bool AlreadyHolds(const std::string &path, const std::string &text, const Access &access);
// Replaces `path` by a file holding `text`, never a part of it; false with
// `error` said.
bool WriteAtomically(const std::string &path, const std::string &text, const Access &access,
                     std::string &error);

// command.cc: runs the --exec command with the shell; its status, or -1.
int RunCommand(const std::string &command);

// inotify.cc: the configuration's and the hosts file's folders watched.
struct Watched {
    int folder;  // the inotify watch of its folder
    std::string name;
    bool Changes::*flag;
    bool followed = false;  // the file that a linked configuration names
    // The file itself, since one bind-mounted over the path changes nothing
    // in its folder: its path, and its inotify watch (-1 while missing).
    const char *path = nullptr;
    int file = -1;
};
bool WatchFolders(int inotify, std::vector<Watched> &out);
// The folder of `path` watched for `flag`, and with `own` the file itself;
// false after a message that begins with `who`.
bool WatchFolder(int inotify, const char *who, const char *path, bool Changes::*flag, bool own,
                 std::vector<Watched> &out);
// The configuration may be a link: the folder of the file that it names is
// watched too, and followed again whenever the configuration changes.
void FollowConfiguration(int inotify, std::vector<Watched> &watched);
void DrainInotify(int fd, std::vector<Watched> &watched, Changes &changes);

// rtnetlink.cc: the links and IPv4 addresses listened to.
int RtnetlinkSocket();
bool ListenToInterfaces(int fd);
void DrainNetlink(int fd, Changes &changes);

// signals.cc: the signals that end or wake the watch, as a descriptor;
// with `children`, SIGCHLD too.
int SignalDescriptor(bool children);
// True when SIGTERM or SIGINT asks the watch to end; SIGHUP is a change.
bool EndAsked(int fd, Changes &changes);

}  // namespace velkcli

#endif
