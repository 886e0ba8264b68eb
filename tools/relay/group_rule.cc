// SPDX-License-Identifier: MIT
#include "relay/group_rule.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

// Works out which user ids may reach the relay's ports, writes that down as an nftables script,
// and hands the script to nft. The member list and the group's number become the two exemptions in
// the rules that RuleScript writes, one rule for each address served. RunNft feeds a script
// through one pipe and collects what nft prints through another, to use as the reason on failure.
// The user and group lookups share libc's static storage, so they must not run in two threads at
// once.
extern char **environ;

namespace velkrelay {

std::vector<uid_t> GroupMembers(const char *name) {
    // Root is in the list before any lookup, so a missing group yields {0} and not an empty list.
    std::vector<uid_t> uids = {0};
    const struct group *group = ::getgrnam(name);
    if (group == nullptr) return uids;
    // The number and the names are copied out before the passwd lookups, since the group entry is
    // libc's storage and may be overwritten.
    const gid_t gid = group->gr_gid;
    std::vector<std::string> names;
    for (char **member = group->gr_mem; member != nullptr && *member != nullptr; ++member)
        names.emplace_back(*member);
    for (const std::string &member : names)
        if (const struct passwd *user = ::getpwnam(member.c_str())) uids.push_back(user->pw_uid);
    ::setpwent();
    while (const struct passwd *user = ::getpwent())
        if (user->pw_gid == gid) uids.push_back(user->pw_uid);
    ::endpwent();
    // unique() drops only neighbouring duplicates, so the sort comes first: {0, 1001, 1000, 1001}
    // becomes {0, 1000, 1001}. The fixed order also lets KeepRule compare two lists with ==.
    std::sort(uids.begin(), uids.end());
    uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
    return uids;
}

std::optional<gid_t> GroupId(const char *name) {
    const struct group *group = ::getgrnam(name);
    if (group == nullptr) return std::nullopt;
    return group->gr_gid;
}

std::string RuleScript(const std::vector<Listen> &listens, const std::vector<uid_t> &members,
                       std::optional<gid_t> group) {
    // Every match in a rule must hold before its verdict applies, so passing either the user or
    // the group test is enough to connect.
    const std::string others =
        " meta skuid != @members" +
        (group ? " meta skgid != " + std::to_string(*group) : std::string()) +
        " reject with tcp reset\n";
    // Declaring the table first makes the delete succeed when there was none; the third statement
    // then builds it anew.
    std::string t = std::string("table inet ") + kTableName + "\ndelete table inet " + kTableName +
                    "\ntable inet " + kTableName + " {\n\tset members {\n\t\ttype uid\n";
    if (!members.empty()) {
        t += "\t\telements = { ";
        for (std::size_t i = 0; i < members.size(); ++i)
            t += (i ? ", " : "") + std::to_string(members[i]);
        t += " }\n";
    }
    t += "\t}\n\tchain output {\n\t\ttype filter hook output priority filter; policy accept;\n";
    for (const Listen &l : listens)
        t += std::string("\t\toifname \"lo\" ") + (l.V6() ? "ip6" : "ip") + " daddr " + l.address +
             " tcp dport " + std::to_string(l.port) + others;
    return t + "\t}\n}\n";
}

std::string RemovalScript() {
    return std::string("table inet ") + kTableName + "\ndelete table inet " + kTableName + "\n";
}

bool RunNft(const std::string &script, std::string &error) {
    int in[2], out[2];
    // Close-on-exec matters here: an nft that inherited the write end of its own input would never
    // see the end of the script.
    if (::pipe2(in, O_CLOEXEC) != 0) return error = std::strerror(errno), false;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return error = std::strerror(errno), false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    const char *argv[] = {"/usr/sbin/nft", "-f", "-", nullptr};
    pid_t pid = -1;
    // posix_spawn returns its error number, which is why the message below is made from rc and not
    // errno.
    int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char **>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (rc == 0) {
        std::size_t done = 0;
        while (done < script.size()) {
            ssize_t n = ::write(in[1], script.data() + done, script.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
    }
    ::close(in[1]);
    std::string said;
    char buf[1024];
    // Reads until nft has closed both output streams; only then is it reaped.
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        said.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    if (rc != 0)
        return error = std::string("cannot run /usr/sbin/nft: ") + std::strerror(rc), false;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return error = std::strerror(errno), false;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    while (!said.empty() && said.back() == '\n') said.pop_back();
    error = "nft failed: " + (said.empty() ? std::string("no message") : said);
    return false;
}

}  // namespace velkrelay
