// SPDX-License-Identifier: MIT
// The configuration protected for the group velkproxy: protect on files of
// every kind, set's warning, the saves and the cache keeping the group, and
// service users inside and outside the group through the library, the
// command and the Python binding.
#include <grp.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "command_fixture.h"
#include "paths.h"
#include "records.h"
#include "velkproxy.h"

#ifndef VELKPROXY_PYTHON_DIR
#error "the build passes the Python package's directory and the library's"
#endif

namespace cli_test {
namespace {

// Checks which users can read the proxy configuration and its cache once the velkproxy group is
// involved. Each case places a configuration with a chosen owner, mode and access list, runs the
// command, the Python binding or the library on it, and then reads back the ownership, the named
// entries, the text or the output. The fixture adds the group to /etc/group before a test and
// takes it out afterwards, and some cases remove it midway, so /etc/group is state they share.
// Cases that need another user's rights drop them in a separate process, and the test itself keeps
// root.
constexpr gid_t kReadersGid = 990;
// The access-list rows and the group lists further down spell these two ids out as text, such as
// "g:991:r" and "991,990", so a new value here must be changed there too.
constexpr gid_t kOtherGroup = 991;  // a group of other users, "staff"
// Tests compare the saved file and the cache with this text byte for byte, so it also shows that a
// change of owner or mode leaves the content alone.
const std::string kProxyConf =
    kOn + "auth_enabled=yes\nproxy_user=u\nproxy_pwd=" + kPassword + "\n";

// Ownership and permission bits compared as one value, so that a single expectation catches a
// change in any of the three.
struct Owner {
    uid_t uid;
    gid_t gid;
    mode_t mode;
    bool operator==(const Owner &) const = default;
};

// Lets a failed expectation print as, say, 0:990 640. The stream goes back to decimal at the end,
// or later numbers on it would come out in octal.
std::ostream &operator<<(std::ostream &os, const Owner &o) {
    return os << o.uid << ':' << o.gid << ' ' << std::oct << o.mode << std::dec;
}

// Uses lstat, so a symbolic link is described itself and not its target. The mask drops the file
// type and keeps the set-id and sticky bits: 0100640 becomes 0640. A missing file yields ids of
// ~0u and mode 0, which lets "still missing" be checked by comparing two calls.
Owner OwnerOf(const char *path) {
    struct stat st;
    if (::lstat(path, &st) != 0) return {~0u, ~0u, 0};
    return {st.st_uid, st.st_gid, st.st_mode & 07777};
}

// The named entries of the access list, as getfacl prints them.
std::string NamedAcl(const char *path) {
    // With --skip-base a file that has only the owner, group and other entries prints nothing, so
    // the result is then empty.
    Result r = runner::Run({"/usr/bin/getfacl", "--omit-header", "--numeric", "--skip-base", path});
    std::string named;
    std::size_t at = 0;
    while (at < r.out.size()) {
        std::size_t end = r.out.find('\n', at);
        std::string line = r.out.substr(at, end - at);
        // The owner's and owning group's entries have an empty name, as in user::rw-, and are
        // dropped for their double colon; user:65534:r-- is kept and returned as
        // "user:65534:r--;".
        if (line.rfind("user:", 0) == 0 || line.rfind("group:", 0) == 0)
            if (line.find("::") == std::string::npos) named += line + ';';
        // If the last line has no newline, at moves to the end of the text; adding 1 to npos would
        // wrap to 0 and start the loop over.
        at = end == std::string::npos ? r.out.size() : end + 1;
    }
    return named;
}

// Returns void because ASSERT_EQ needs it; a failure here ends only this function, and the caller
// runs on with the test marked as failed. The -m option adds to the entries already there and
// recomputes the mask unless the entries give one.
void SetAcl(const char *path, const std::string &entries) {
    if (entries.empty()) return;
    Result r = runner::Run({"/usr/bin/setfacl", "-m", entries, path});
    ASSERT_EQ(r.status, 0) << r;
}

class Protected : public Command {
protected:
    // The skip returns from SetUp and keeps the test body from running, though TearDown still
    // follows. The group is added only when no line after the first starts with its name, so a
    // test may call this again after RemoveGroup to get the group back.
    void SetUp() override {
        Command::SetUp();
        if (!sandbox::CanSwitchUsers()) GTEST_SKIP() << "owners and groups need real root";
        std::string groups = sandbox::ReadFile("/etc/group").value_or("");
        if (groups.find("\nvelkproxy:") == std::string::npos)
            sandbox::WriteFile("/etc/group", groups + "velkproxy:x:" + std::to_string(kReadersGid) +
                                                 ":\nstaff2:x:" + std::to_string(kOtherGroup) +
                                                 ":\n");
    }
    void TearDown() override { RemoveGroup(); }

    // Cuts out just the one line, from the name through its newline, and does nothing when the
    // group is absent, so a test that has already removed it can still go through TearDown.
    static void RemoveGroup() {
        std::string groups = sandbox::ReadFile("/etc/group").value_or("");
        std::size_t at = groups.find("velkproxy:x:");
        if (at != std::string::npos) {
            groups.erase(at, groups.find('\n', at) + 1 - at);
            sandbox::WriteFile("/etc/group", groups);
        }
    }

    // The order matters: chown may clear set-id bits, so chmod comes after it, and chmod on a file
    // with an access list rewrites the mask, so the entries come last.
    static void Place(const std::string &text, Owner owner, const std::string &acl = "") {
        Conf(text);
        ASSERT_EQ(::chown(kConf, owner.uid, owner.gid), 0);
        ASSERT_EQ(::chmod(kConf, owner.mode), 0);
        SetAcl(kConf, acl);
    }

    // Runs the command as user kOtherUid with `groups` as its supplementary
    // groups, as a service unit's SupplementaryGroups= gives them.
    static Result CliInGroups(const std::string &groups, std::vector<std::string> args,
                              const std::vector<std::string> &env = {}) {
        std::vector<std::string> argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534"};
        // An empty list must become --clear-groups: setpriv wants an explicit choice about
        // supplementary groups when it changes the gid, and keeping the test's own could grant
        // access the case means to deny.
        argv.push_back(groups.empty() ? "--clear-groups" : "--groups=" + groups);
        argv.push_back("--");
        argv.insert(argv.end(), args.begin(), args.end());
        return runner::Run(argv, "", env);
    }
};

TEST_F(Protected, ProtectMakesAnyFileRootVelkproxy0640AndTheCacheFollows) {
    const Owner kProtected{0, kReadersGid, 0640};
    struct Row {
        const char *what;
        Owner before;
        std::string acl;
    };
    // The last row starts with read access for user 65534 and group 991 through named entries. A
    // change of mode to 0640 alone would leave the mask at r and both still able to read, which is
    // why the entries are checked apart from the mode.
    const Row rows[] = {
        {"readable by all", {0, 0, 0644}, ""},
        {"0600", {0, 0, 0600}, ""},
        {"another user's, writable by all, set-id", {65534, 65534, 06777}, ""},
        {"group-writable of the readers' group", {0, kReadersGid, 0660}, ""},
        {"of no permission at all", {0, 0, 0}, ""},
        {"already protected", kProtected, ""},
        {"with named entries", {0, kReadersGid, 0640}, "u:65534:rw,g:991:r"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Place(kProxyConf, row.before, row.acl);
        Result r = Cli({"protect"});
        EXPECT_EQ(r.status, 0) << r;
        EXPECT_EQ(r.out + r.err, "");
        EXPECT_EQ(OwnerOf(kConf), kProtected);
        EXPECT_EQ(NamedAcl(kConf), "");
        EXPECT_EQ(sandbox::ReadFile(kConf), kProxyConf);
        EXPECT_EQ(OwnerOf(kCache), kProtected);
        EXPECT_EQ(sandbox::ReadFile(kCache), kProxyConf);
    }
}

TEST_F(Protected, ProtectChangesNothingItCannotProtect) {
    struct Row {
        const char *what;
        void (*make)();
        const char *message;
    };
    // Each make function builds its obstacle at an empty path, since symlink, mkdir and link fail
    // when the name exists; the loop removes the configuration first.
    const Row rows[] = {
        {"without the group", [] { RemoveGroup(); }, "there is no group velkproxy"},
        {"a link", [] { ASSERT_EQ(::symlink("/etc/hosts", kConf), 0); },
         "/etc/proxy.conf is a symbolic link"},
        {"a directory", [] { ASSERT_EQ(::mkdir(kConf, 0755), 0); },
         "/etc/proxy.conf is not a regular file"},
        // Root's own secret, linked in its place.
        {"a hard link",
         [] {
             // Both names share one inode, so giving the configuration to the group with mode 0640
             // would open /etc/secret to the group as well.
             sandbox::WriteFile("/etc/secret", "root-only\n", 0600);
             ASSERT_EQ(::link("/etc/secret", kConf), 0);
         },
         "/etc/proxy.conf has more than one link"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        sandbox::RemoveAll(kConf);
        sandbox::RemoveAll(kCache);
        // Saved before make runs, because the first row deletes the group; it is written back at
        // the end of the round for the rows that follow.
        std::string groups = sandbox::ReadFile("/etc/group").value_or("");
        row.make();
        // In the first row there is no file, so this holds the ids of ~0u, and the later
        // comparison shows that protect did not create one.
        Owner before = OwnerOf(kConf);
        Result r = Cli({"protect"});
        EXPECT_EQ(r.status, 1) << r;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("velkproxy: protect: "), std::string::npos) << r;
        EXPECT_NE(r.err.find(row.message), std::string::npos) << r;
        EXPECT_EQ(OwnerOf(kConf), before);
        // The symbolic link points at /etc/hosts, so a mode change that followed the link would
        // show up here and not in the link's own ownership.
        EXPECT_EQ(OwnerOf("/etc/hosts").mode, 0644u);
        sandbox::WriteFile("/etc/group", groups);
        sandbox::RemoveAll("/etc/secret");
    }
    sandbox::RemoveAll(kConf);
    // Without a configuration: an empty one, already protected; the group
    // itself is never made.
    RemoveGroup();
    EXPECT_EQ(Cli({"protect"}).status, 1);
    EXPECT_FALSE(sandbox::Exists(kConf));
    // Brings back the group that RemoveGroup took out, so the same command now succeeds where it
    // has just failed.
    SetUp();
    Result r = Cli({"protect"});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(OwnerOf(kConf), (Owner{0, kReadersGid, 0640}));
    EXPECT_EQ(sandbox::ReadFile(kConf), "");
}

TEST_F(Protected, SettingAPasswordWarnsOnceWhenOthersMayReadIt) {
    struct Row {
        const char *what;
        Owner owner;
        std::string acl;
        bool warned;
    };
    // The rows turn on effective access. Adding g:990:r to a 0600 file sets the mask to r, so its
    // mode reads 0640, yet only the readers' group gains and no warning is due. With m::- the
    // entry for 65534 remains but the empty mask grants it nothing.
    const Row rows[] = {
        {"readable by all", {0, 0, 0644}, "", true},
        {"of another group", {0, kOtherGroup, 0640}, "", true},
        {"another user's", {65534, 65534, 0600}, "", true},
        {"a named user's entry", {0, kReadersGid, 0640}, "u:65534:r", true},
        {"a named group's entry", {0, kReadersGid, 0640}, "g:991:r", true},
        {"protected", {0, kReadersGid, 0640}, "", false},
        {"the readers' entry", {0, 0, 0600}, "g:990:r", false},
        {"0600", {0, 0, 0600}, "", false},
        {"root's group", {0, 0, 0640}, "", false},
        {"an entry the mask takes back", {0, kReadersGid, 0600}, "u:65534:r,m::-", false},
    };
    const std::string kWarning =
        "velkproxy: set: /etc/proxy.conf can be read by users other than root and group "
        "velkproxy; velkproxy protect makes it root:velkproxy 0640\n";
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Place(kOn, row.owner, row.acl);
        Owner placed = OwnerOf(kConf);  // an access list sets the group bits to its mask
        Result r = Cli({"set", "proxy_pwd=-"}, std::string(kPassword) + "\n");
        EXPECT_EQ(r.status, 0) << r;
        // Compares the whole of standard error, so a warning printed twice or any extra text fails
        // as well.
        EXPECT_EQ(r.err, row.warned ? kWarning : "") << r;
        // The save kept the file as it was; no warning without a password.
        EXPECT_EQ(OwnerOf(kConf), placed);
        EXPECT_EQ(NamedAcl(kConf), NamedAcl(kCache));
        // The file already holds the password from the save above, so the warning depends on what
        // this call sets and not on what is stored. An empty input line, tried next, sets an empty
        // password and gives no warning either.
        EXPECT_EQ(Cli({"set", "http_port=8080"}).err, "");
        EXPECT_EQ(Cli({"set", "proxy_pwd=-"}, "\n").err, "");
    }
}

// As a service runs: its own user, the group velkproxy among its groups or
// not.  Inside, the decision; outside, the command and the binding say that
// they cannot read, and a program that links the library gets the defaults
// (proxy off) with log line 109.
TEST_F(Protected, ServiceUsersInsideTheGroupGetTheDecisionAndOutsideCannotRead) {
    // Starts at 0600 of root and lets protect open the file to the group, so the access tested
    // below is what the command itself grants.
    Place(kProxyConf, {0, 0, 0600});
    ASSERT_EQ(Cli({"protect"}).status, 0);
    const std::string url = "http://public.test/";
    // The address after the script reaches it as sys.argv[1]. A library error is printed on
    // standard output with exit status 1, so the test can tell it from a Python traceback, which
    // goes to standard error.
    const std::vector<std::string> python = {"/usr/bin/python3", "-c",
                                             "import sys, velkproxy\n"
                                             "try:\n"
                                             "    print(velkproxy.proxy_for(sys.argv[1]))\n"
                                             "except velkproxy.VelkProxyError as e:\n"
                                             "    print('VelkProxyError', e)\n"
                                             "    sys.exit(1)\n",
                                             url};
    const std::vector<std::string> env = {
        "PYTHONPATH=" VELKPROXY_PYTHON_DIR,
        "LD_LIBRARY_PATH=" VELKPROXY_LIBRARY_DIR,
#ifdef VELKPROXY_PYTHON_PRELOAD
        "LD_PRELOAD=" VELKPROXY_PYTHON_PRELOAD,
        "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1",
#endif
    };
    // The second list puts the group after another one, so membership must count at any position
    // and not just the first.
    for (const std::string groups : {"990", "991,990"}) {
        SCOPED_TRACE("in " + groups);
        Result r = CliInGroups(groups, {VELKPROXY_CLI_PATH, "url", url});
        EXPECT_EQ(r.out, "http://proxy.example:3128\n") << r;
        EXPECT_EQ(CliInGroups(groups, {VELKPROXY_CLI_PATH, "auth"}).out,
                  std::string("u:") + kPassword + "\n");
        EXPECT_EQ(CliInGroups(groups, python, env).out, "proxy.example:3128\n");
    }
    for (const std::string groups : {"", "991"}) {
        SCOPED_TRACE("in " + (groups.empty() ? std::string("no group") : groups));
        Result r = CliInGroups(groups, {VELKPROXY_CLI_PATH, "url", url});
        EXPECT_EQ(r.status, 1) << r;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("cannot read /etc/proxy.conf: Permission denied"), std::string::npos)
            << r;
        r = CliInGroups(groups, python, env);
        EXPECT_EQ(r.status, 1) << r;
        EXPECT_EQ(r.out.rfind("VelkProxyError ", 0), 0u) << r;
    }
    // The library itself, in a child of the test as each user.
    for (bool member : {true, false}) {
        SCOPED_TRACE(member ? "a member" : "outside");
        LogMessages();
        // The ids are given up in a child, since a process that sets its real, effective and saved
        // uid to 65534 cannot become root again.
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            gid_t groups[] = {kReadersGid};
            // Groups go first, then the gid, then the uid: once the uid is no longer 0 the other
            // two calls would be refused. A count of 0 clears the supplementary groups. Exit code
            // 125 marks a failure to switch, apart from the codes used for the query.
            if (::setgroups(member ? 1 : 0, groups) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                ::setresuid(65534, 65534, 65534) != 0)
                ::_exit(125);
            char buf[64] = "";
            // The exit code carries the outcome to the parent: 1 for the expected proxy, 0 for a
            // query that failed as unreadable with an empty buffer, and 2 for anything else, so a
            // wrong answer cannot pass as either case.
            int rc = VELKProxyGetAddrByUrl(url.c_str(), buf, sizeof buf);
            // Outside the group the query fails: no default answers for it.
            bool unread = rc == -1 && VELKProxyLastStatus() == PROXY_ERR_CONF_UNREAD && buf[0] == 0;
            ::_exit(rc == 1 && std::string(buf) == "proxy.example:3128" ? 1 : unread ? 0 : 2);
        }
        EXPECT_EQ(sandbox::ExitCode(sandbox::Wait(pid)), member ? 1 : 0);
        std::vector<std::string> log = LogMessages();
        if (member) {
            EXPECT_TRUE(log.empty());
        } else {
            EXPECT_EQ(log, std::vector<std::string>{
                               "proxy_internal_lib_conf.cc:109 Read data from the device failed"});
        }
    }
}

TEST_F(Protected, SavesAndTheCacheKeepTheGroupItsModeAndItsEntries) {
    // The entry gives the mask r, equal to the group bits already there, so the mode stays 0640
    // and can be compared directly after each save.
    Place(kProxyConf, {0, kReadersGid, 0640}, "u:65534:r");
    ASSERT_EQ(Cli({"set", "http_port=8080"}).status, 0);
    const Owner kKept{0, kReadersGid, 0640};
    EXPECT_EQ(OwnerOf(kConf), kKept);
    EXPECT_EQ(NamedAcl(kConf), "user:65534:r--;");
    EXPECT_EQ(OwnerOf(kCache), kKept);
    EXPECT_EQ(NamedAcl(kCache), "user:65534:r--;");
    // And through the library's own save.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        VELK_PROXY_SETTING *s = VELKProxySettingInit();
        // The chain stops at the first step that fails and leaves rc at 1; it is 0 only when the
        // setting was created, changed and applied.
        int rc = s == nullptr || VELKProxySettingAttrStrSet(s, PROXY_SETTING_USER, "v") != 0 ||
                 VELKProxySettingApply(s) != 0;
        VELKProxySettingFree(s);
        ::_exit(rc);
    }
    EXPECT_EQ(sandbox::ExitCode(sandbox::Wait(pid)), 0);
    // Proves that the save took place; without it, an untouched file would satisfy the ownership
    // and entry checks below.
    EXPECT_NE(sandbox::ReadFile(kConf).value_or("").find("proxy_user=v\n"), std::string::npos);
    EXPECT_EQ(OwnerOf(kConf), kKept);
    EXPECT_EQ(NamedAcl(kConf), "user:65534:r--;");
    EXPECT_EQ(OwnerOf(kCache), kKept);
    EXPECT_EQ(NamedAcl(kCache), "user:65534:r--;");
}

}  // namespace
}  // namespace cli_test
