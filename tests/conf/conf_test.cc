// SPDX-License-Identifier: MIT
// The configuration reader and its cache, through the shared library.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "conf_model.h"
#include "fixture.h"
#include "velkproxy.h"

namespace {

using conf_model::Entries;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Keeps list order and duplicate keys, so a key given three times shows up as three entries. A
// null list gives an empty result. The entries are still compared after ReadEntries has freed the
// nodes, so they have to own their text.
Entries ListEntries(ConfKV *list) {
    Entries out;
    for (ConfKV *kv = list; kv != nullptr; kv = kv->pNext) out.emplace_back(kv->szKey, kv->szValue);
    return out;
}

// Frees the list before returning. A null answer comes out as empty entries here, so tests that
// expect null itself call ConfFile2List directly.
Entries ReadEntries() {
    ConfKV *list = ConfFile2List(kConf);
    Entries out = ListEntries(list);
    ConfListFree(list);
    return out;
}

// Uses lstat, so a symbolic link at the path is reported as a link and an S_ISREG check on the
// cache fails if one is still there. When lstat fails the test goes on with a zeroed struct, whose
// mode is no file type at all.
struct stat StatOf(const char *path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path, &st), 0) << path << ": " << std::strerror(errno);
    return st;
}

// The tests write under /etc and /tmp and swap /bin/cp at fixed paths, so they rely on the sandbox
// from SandboxTest and must not run against a real system.
class ConfTest : public SandboxTest {};

// What the reader makes of the cache's bytes.
TEST_F(ConfTest, ReadsKeyValueLinesAsTheyStand) {
    // With "big=" in front, the line is 9004 characters long before its line feed; a reader that
    // cut lines at a fixed buffer size would lose part of the value or split it.
    const std::string long_value(9000, 'v');
    const struct {
        const char *name;
        // A std::string, because the last row contains NUL bytes. Its length of 18 is passed
        // explicitly, as a plain literal would stop after "a=1". In that row "b\0=2" ends at "b",
        // has no equals sign left and gives no node.
        std::string text;
        Entries expected;
    } rows[] = {
        {"no line with an equals sign", "\n\nplain line\n#comment\n", {}},
        {"empty file", "", {}},
        {"first equals sign ends the key", "a=b=c\n", {{"a", "b=c"}}},
        {"empty key and empty value", "=x\nk=\n", {{"", "x"}, {"k", ""}}},
        {"last line without a line feed", "a=1\nb=2", {{"a", "1"}, {"b", "2"}}},
        {"carriage return and blanks stay",
         " k = v \r\n\tt\t=\t\n",
         {{" k ", " v \r"}, {"\tt\t", "\t"}}},
        {"a key three times gives three nodes",
         "k=1\nx=0\nk=2\nk=3\n",
         {{"k", "1"}, {"x", "0"}, {"k", "2"}, {"k", "3"}}},
        {"a hash sign is no comment", "#k=v\n", {{"#k", "v"}}},
        {"a line of thousands of characters", "big=" + long_value + "\n", {{"big", long_value}}},
        {"lines without an equals sign between others",
         "a=1\nnoise\n\nb=2\n",
         {{"a", "1"}, {"b", "2"}}},
        {"a NUL ends the line's text",
         std::string("a=1\0tail\nb\0=2\nc=3\n", 18),
         {{"a", "1"}, {"c", "3"}}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Mode 0644 and the test's own user make this a cache the reader accepts. No configuration
        // exists here, so a rebuild would give an empty list instead of the row's entries.
        sandbox::WriteFile(kCache, row.text, 0644);
        EXPECT_EQ(ReadEntries(), row.expected);
        EXPECT_THAT(LogMessages(), IsEmpty());
    }
}

TEST_F(ConfTest, CacheIsReadEvenWhenTheConfigurationDiffersOrIsMissing) {
    sandbox::WriteFile(kCache, "from=cache\n", 0644);
    WriteConf("from=conf\n");
    // The two files disagree on purpose: the value shows which one was read. An accepted cache is
    // not compared with the configuration.
    EXPECT_EQ(ReadEntries(), (Entries{{"from", "cache"}}));
    ::unlink(kConf);
    // A refresh without a configuration would empty the cache, so the old entry also shows that no
    // refresh took place.
    EXPECT_EQ(ReadEntries(), (Entries{{"from", "cache"}}));
}

TEST_F(ConfTest, MissingCacheIsCopiedFromTheConfiguration) {
    WriteConf("http_host=proxy\nhttp_port=3128\n", 0640);
    // As root the file gets a group chosen by the test, so a cache that merely took the process's
    // default group would be noticed. An ordinary user can't hand files to arbitrary groups and
    // keeps its own.
    const gid_t group = sandbox::CanSwitchUsers() ? 12 : ::getegid();
    ASSERT_EQ(::chown(kConf, ::geteuid(), group), 0);
    EXPECT_EQ(ReadEntries(), (Entries{{"http_host", "proxy"}, {"http_port", "3128"}}));
    EXPECT_EQ(sandbox::ReadFile(kCache), sandbox::ReadFile(kConf));
    struct stat st = StatOf(kCache);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The cache is no easier to read than the file it copies.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_gid, group);
    EXPECT_THAT(LogMessages(), IsEmpty());
}

TEST_F(ConfTest, NoConfigurationGivesAnEmptyCacheAndNoLine) {
    // The empty answer is a null pointer, not a list with an empty node. The read still leaves a
    // regular file of size 0 at the cache path.
    EXPECT_EQ(ConfFile2List(kConf), nullptr);
    struct stat st = StatOf(kCache);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 0);
    EXPECT_THAT(LogMessages(), IsEmpty());
}

TEST_F(ConfTest, PathArgumentIsNeverUsed) {
    WriteConf("k=v\n");
    // The first pass finds no cache and builds it from kConf; the later passes find that cache in
    // place. Null is among the arguments, so the parameter must not be dereferenced.
    for (const char *path : {kConf, "/nonexistent", "", static_cast<const char *>(nullptr)}) {
        SCOPED_TRACE(path == nullptr ? "null" : path);
        ConfKV *list = ConfFile2List(path);
        EXPECT_EQ(ListEntries(list), (Entries{{"k", "v"}}));
        ConfListFree(list);
    }
}

TEST_F(ConfTest, CacheThatCannotBeRebuiltIsLoggedAsLine105) {
    // An ASSERT that fails inside a helper only leaves the helper. The wrapper makes the test stop
    // here as well, instead of running on with a cache path that isn't blocked.
    ASSERT_NO_FATAL_FAILURE(BlockCache());

    // Without a configuration the refresh has to create an empty cache, which gives the "Create
    // file" text. Once there is something to copy, the same log line carries the "Write data" text
    // instead.
    EXPECT_EQ(ConfFile2List(kConf), nullptr);
    EXPECT_THAT(LogMessages(),
                ElementsAre("proxy_internal_lib_conf.cc:105 Create file or directory failed"));

    // The copy that could not be put in place is still read.
    WriteConf("k=v\n");
    EXPECT_EQ(ReadEntries(), (Entries{{"k", "v"}}));
    // One line is expected although two reads have failed by now: the earlier LogMessages call has
    // already taken the first one.
    EXPECT_THAT(LogMessages(),
                ElementsAre("proxy_internal_lib_conf.cc:105 Write data to the device failed"));
}

TEST_F(ConfTest, LogLinesGoOutAtErrorPriorityWithoutAFacility) {
    ASSERT_NO_FATAL_FAILURE(BlockCache());
    EXPECT_EQ(ConfFile2List(kConf), nullptr);
    // DrainLog is used here because the check needs the priority as well as the text. The number
    // is facility times 8 plus severity: 1 * 8 + 3 = 11.
    auto lines = sandbox::DrainLog();
    ASSERT_EQ(lines.size(), 1u);
    // LOG_ERR under the default facility LOG_USER: <11>.
    EXPECT_EQ(lines[0].priority, 11);
}

TEST_F(ConfTest, CacheStillMissingAfterASuccessfulRefreshIsLoggedAsLine109) {
    WriteConf("k=v\n");
    // Not executable: the child cannot start it and exits 1, which still
    // counts as a refresh, and the cache is then still missing.  The
    // configuration itself gives the answer.
    ReplaceCopyProgram("#!/bin/sh\nexit 0\n", 0644);
    EXPECT_EQ(ReadEntries(), (Entries{{"k", "v"}}));
    EXPECT_THAT(LogMessages(),
                ElementsAre("proxy_internal_lib_conf.cc:109 Read data from the device failed"));
    EXPECT_FALSE(sandbox::Exists(kCache));
}

TEST_F(ConfTest, UntrustedCacheIsRebuiltFromTheConfiguration) {
    WriteConf("k=real\n");
    const struct {
        const char *name;
        // Plain function pointers, so the lambdas can't capture. An ASSERT that fails in one
        // leaves only that lambda; the row's remaining checks still run.
        void (*plant)();
    } rows[] = {
        {"writable by others", [] { sandbox::WriteFile(kCache, "k=planted\n", 0666); }},
        {"writable by the group", [] { sandbox::WriteFile(kCache, "k=planted\n", 0664); }},
        {"owned by another user",
         [] {
             sandbox::WriteFile(kCache, "k=planted\n", 0644);
             // Without real root no other owner can be given; the row then
             // repeats the plain rebuild.
             if (sandbox::CanSwitchUsers())
                 ASSERT_EQ(::chown(kCache, sandbox::kOtherUid, sandbox::kOtherGid), 0);
             else
                 ::unlink(kCache);
         }},
        {"a second link to it",
         [] {
             // The cache itself has a harmless mode and owner; what disqualifies it is the link
             // count of 2, since the file can also be reached under its other name.
             sandbox::WriteFile("/tmp/other", "k=planted\n", 0644);
             ASSERT_EQ(::link("/tmp/other", kCache), 0);
         }},
        {"a symbolic link",
         [] {
             sandbox::WriteFile("/tmp/target", "k=planted\n", 0644);
             ASSERT_EQ(::symlink("/tmp/target", kCache), 0);
         }},
        {"a FIFO", [] { ASSERT_EQ(::mkfifo(kCache, 0644), 0); }},
        {"an empty directory", [] { ASSERT_EQ(::mkdir(kCache, 0755), 0); }},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts with the three paths free, because link, symlink, mkfifo and mkdir fail
        // when the name already exists.
        sandbox::RemoveAll(kCache);
        sandbox::RemoveAll("/tmp/other");
        sandbox::RemoveAll("/tmp/target");
        row.plant();
        EXPECT_EQ(ReadEntries(), (Entries{{"k", "real"}}));
        struct stat st = StatOf(kCache);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        // A link count of 1 shows that the cache is a new file and no longer shares its contents
        // with /tmp/other.
        EXPECT_EQ(st.st_nlink, 1u);
        EXPECT_THAT(LogMessages(), IsEmpty());
        // Whatever was planted is replaced, never written through.
        if (sandbox::Exists("/tmp/target")) {
            EXPECT_EQ(sandbox::ReadFile("/tmp/target"), "k=planted\n");
        }
        if (sandbox::Exists("/tmp/other")) {
            EXPECT_EQ(sandbox::ReadFile("/tmp/other"), "k=planted\n");
        }
    }
}

TEST_F(ConfTest, ListFreeAcceptsNullAndReleasesLongLists) {
    ConfListFree(nullptr);
    std::string text;
    // Lines run from key0=value to key1999=value, one node each.
    for (int i = 0; i < 2000; ++i) text += "key" + std::to_string(i) + "=value\n";
    sandbox::WriteFile(kCache, text, 0644);
    ConfKV *list = ConfFile2List(kConf);
    size_t count = 0;
    for (ConfKV *kv = list; kv != nullptr; kv = kv->pNext) ++count;
    EXPECT_EQ(count, 2000u);
    ConfListFree(list);  // the sanitizer run proves every node and text released
}

// Links are judged by their target: /tmp/link gives 1 and the dangling link 0. Null, the empty
// path and a device such as /dev/null give 0 too.
TEST_F(ConfTest, FileExistTellsRegularFilesOnly) {
    sandbox::WriteFile("/tmp/regular", "x", 0600);
    ASSERT_EQ(::mkdir("/tmp/dir", 0755), 0);
    ASSERT_EQ(::symlink("/tmp/regular", "/tmp/link"), 0);
    ASSERT_EQ(::symlink("/tmp/none", "/tmp/dangling"), 0);
    ASSERT_EQ(::mkfifo("/tmp/fifo", 0644), 0);
    const struct {
        const char *path;
        int expected;
    } rows[] = {
        {nullptr, 0},         {"/tmp/none", 0},    {"/tmp/dir", 0},  {"/tmp/fifo", 0},
        {"/tmp/dangling", 0}, {"/tmp/regular", 1}, {"/tmp/link", 1}, {"", 0},
        {"/dev/null", 0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.path == nullptr ? "null" : row.path);
        EXPECT_EQ(FileExist(row.path), row.expected);
    }
}

TEST_F(ConfTest, FileExistAnswersForAFileTheCallerMayNotRead) {
    if (!sandbox::CanSwitchUsers()) GTEST_SKIP() << "needs real root to switch users";
    sandbox::WriteFile("/tmp/secret", "x", 0600);
    // The lambda runs as the other user and its int comes back as the result, 0 for success.
    EXPECT_EQ(sandbox::RunAs(sandbox::kOtherUid, sandbox::kOtherGid,
                             [] {
                                 // The access check comes first to prove that this user really
                                 // can't read the file; otherwise the FileExist answer would say
                                 // nothing about permissions. Finding out a file's type needs
                                 // search permission on its directory, not read permission on the
                                 // file.
                                 return ::access("/tmp/secret", R_OK) != 0 &&
                                                FileExist("/tmp/secret") == 1
                                            ? 0
                                            : 1;
                             }),
              0);
}

TEST_F(ConfTest, RefreshFollowsTheConfigurationsKind) {
    const struct {
        const char *name;
        void (*make)();
        std::string cache;
    } rows[] = {
        {"missing: the cache is emptied", [] {}, ""},
        {"a directory counts as missing", [] { ASSERT_EQ(::mkdir(kConf, 0755), 0); }, ""},
        {"a regular file is copied", [] { sandbox::WriteFile(kConf, "a=1\n", 0644); }, "a=1\n"},
        {"a link to a regular file is copied",
         [] {
             sandbox::WriteFile("/etc/real.conf", "b=2\n", 0644);
             ASSERT_EQ(::symlink("/etc/real.conf", kConf), 0);
         },
         "b=2\n"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        sandbox::RemoveAll(kConf);
        sandbox::RemoveAll("/etc/real.conf");
        // The old cache is one a read would accept. ConfCacheUpdate must still replace it, and the
        // old text makes an emptied cache distinguishable from one that was left alone.
        sandbox::WriteFile(kCache, "old=1\n", 0644);
        row.make();
        EXPECT_EQ(ConfCacheUpdate(), PROXY_ERR_NONE);
        EXPECT_EQ(sandbox::ReadFile(kCache), row.cache);
    }
}

TEST_F(ConfTest, RefreshThatCannotCreateTheEmptyCacheFails) {
    ASSERT_NO_FATAL_FAILURE(BlockCache());
    EXPECT_EQ(ConfCacheUpdate(), PROXY_ERR_CREATE_FILE);
    WriteConf("k=v\n");
    // The copy program did its work but the result could not be put in place. That gives -1, which
    // can't be mistaken for a wait status such as 256, and ConfCacheUpdate reports it as an error,
    // unlike a failing copy program.
    EXPECT_EQ(ConfFileCopy(), -1);
    EXPECT_EQ(ConfCacheUpdate(), PROXY_ERR_WRITE_DEVICE);
    // The refresh itself logs nothing; its callers do.
    EXPECT_THAT(LogMessages(), IsEmpty());
}

// The copy program's outcome as the raw wait status; the cache keeps its
// old text whenever the copy did not succeed.
TEST_F(ConfTest, CopyReturnsTheCopyProgramsRawStatus) {
    // A wait status holds the exit code in its second byte and a terminating signal in the low
    // bits: exit 3 gives 3 << 8 = 768, while SIGKILL gives plain 9. A program that can't be
    // started shows up as exit 1, so 256.
    const struct {
        const char *name;
        const char *script;
        mode_t mode;
        int status;
    } rows[] = {
        {"cannot be started", "#!/bin/sh\nexit 0\n", 0644, 1 << 8},
        {"exits 3", "#!/bin/sh\nexit 3\n", 0755, 3 << 8},
        {"killed by a signal", "#!/bin/sh\nkill -9 $$\n", 0755, SIGKILL},
        {"half a copy, then failure", "#!/bin/sh\necho k=partial > \"$2\"\nexit 1\n", 0755, 1 << 8},
    };
    WriteConf("k=new\n");
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        sandbox::WriteFile(kCache, "k=old\n", 0644);
        ReplaceCopyProgram(row.script, row.mode);
        EXPECT_EQ(ConfFileCopy(), row.status);
        // Runs the copy program a second time. Its nonzero status is not passed on: the refresh
        // counts as done and the old cache stays.
        EXPECT_EQ(ConfCacheUpdate(), PROXY_ERR_NONE);
        // The last script does write to its second argument before failing. The old text survives
        // because that argument names a separate file, which takes the cache's place only after a
        // successful copy.
        EXPECT_EQ(sandbox::ReadFile(kCache), "k=old\n");
        RestoreCopyProgram();
    }
    // No file of a failed copy is left behind in /tmp.
    std::vector<std::string> left;
    if (DIR *dir = ::opendir("/tmp")) {
        while (dirent *e = ::readdir(dir))
            if (std::strncmp(e->d_name, "velkproxy.conf.", 15) == 0) left.push_back(e->d_name);
        ::closedir(dir);
    }
    EXPECT_THAT(left, IsEmpty());
}

TEST_F(ConfTest, CopyRunsTheProgramWithItsFixedArgumentsAndNoExtraDescriptor) {
    WriteConf("k=v\n");
    // The second argument is a file name that varies, so the script records only the argument
    // count next to $0 and $1. It lists the descriptors it inherited, then execs the real program
    // so that the copy and its exit status are genuine.
    ReplaceCopyProgram(
        "#!/bin/sh\n"
        "echo \"$0|$1|$#\" > /tmp/args\n"
        "for fd in /proc/$$/fd/*; do readlink \"$fd\"; done > /tmp/fds\n"
        "exec /etc/cp.real \"$@\"\n");
    EXPECT_EQ(ConfFileCopy(), 0);
    EXPECT_EQ(sandbox::ReadFile(kCache), "k=v\n");
    EXPECT_EQ(sandbox::ReadFile("/tmp/args"), "/bin/cp|/etc/proxy.conf|2\n");
    auto fds = sandbox::ReadFile("/tmp/fds");
    // The file may be absent if the script never ran, so the optional is checked before it is
    // dereferenced.
    ASSERT_TRUE(fds.has_value());
    // The shell holds descriptors of its own, such as the script it reads, so the list is filtered
    // for the library's files instead of being expected to hold just the standard three.
    EXPECT_THAT(LibraryFilesAmong(*fds), IsEmpty()) << *fds;
}

// Must be a real handler, even an empty one: an ignored signal would not interrupt the wait, and
// the default action of SIGALRM would end the process.
void OnAlarm(int) {}

TEST_F(ConfTest, CopyWaitSurvivesASignal) {
    WriteConf("k=v\n");
    // The script sleeps 300 ms and the alarm comes after 50 ms, so the signal arrives while the
    // parent is still waiting for the child.
    ReplaceCopyProgram("#!/bin/sh\nsleep 0.3\nexec /etc/cp.real \"$@\"\n");
    struct sigaction action {};
    action.sa_handler = OnAlarm;  // no SA_RESTART: the wait is interrupted
    struct sigaction old {};
    // The handler has to be in place before the timer starts, or an early alarm would kill the
    // test process.
    ASSERT_EQ(::sigaction(SIGALRM, &action, &old), 0);
    itimerval timer{};
    // 50 * 1000 microseconds are 50 ms. The interval stays zero, so the alarm fires once.
    timer.it_value.tv_usec = 50 * 1000;
    ASSERT_EQ(::setitimer(ITIMER_REAL, &timer, nullptr), 0);

    EXPECT_EQ(ConfFileCopy(), 0);
    ::sigaction(SIGALRM, &old, nullptr);
    EXPECT_EQ(sandbox::ReadFile(kCache), "k=v\n");
    // The child was reaped: nothing is left to wait for.
    errno = 0;
    // With WNOHANG a child that is still running would give 0 and an unreaped one its pid. Only -1
    // with ECHILD means that no child is left.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST_F(ConfTest, ReadsLeaveNoDescriptorOpen) {
    WriteConf("k=v\n");
    ConfListFree(ConfFile2List(kConf));  // the first read may open the log socket
    int before = sandbox::OpenDescriptors();
    // Removing the cache sends the next read through the rebuild, and the read after that through
    // the finished cache, so both routes are counted.
    sandbox::RemoveAll(kCache);
    ConfListFree(ConfFile2List(kConf));
    ConfListFree(ConfFile2List(kConf));
    EXPECT_EQ(sandbox::OpenDescriptors(), before);
}

}  // namespace

namespace {

// Another local user against a configuration that only root may read.
TEST_F(ConfTest, OtherUserNeverReadsAProtectedConfiguration) {
    if (!sandbox::CanSwitchUsers()) GTEST_SKIP() << "needs real root to switch users";
    WriteConf("proxy_pwd=s3cret\nhttp_host=inside\n", 0600);
    // Root builds the cache; it keeps the configuration's protection.
    EXPECT_EQ(ReadEntries().size(), 2u);
    // The mask drops the file type bits and leaves the permissions, here those of the
    // configuration.
    EXPECT_EQ(StatOf(kCache).st_mode & 07777, 0600u);

    // Each step returns its own number, so a failed comparison of rc tells which one gave the user
    // something: 1 for the cache, 2 for the first read, 3 for the read after the attempted
    // removal.
    int rc = sandbox::RunAs(sandbox::kOtherUid, sandbox::kOtherGid, [] {
        if (::access(kCache, R_OK) == 0) return 1;
        // Neither the cache nor a rebuild gives the user anything.
        if (ConfFile2List(kConf) != nullptr) return 2;
        // In a sticky directory only the owner of the file, the owner of the directory or root may
        // remove it. The attempt is expected to fail, and the later check of the cache's contents
        // confirms that it did.
        sandbox::RemoveAll(kCache);  // not theirs to remove in sticky /tmp
        if (ConfFile2List(kConf) != nullptr) return 3;
        return 0;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(sandbox::ReadFile(kCache), "proxy_pwd=s3cret\nhttp_host=inside\n");
    for (const auto &line : LogMessages()) EXPECT_EQ(line.find("s3cret"), std::string::npos);
}

// A file that another user planted at the cache path is never trusted by
// root, and root's rebuild replaces it instead of writing through it.
TEST_F(ConfTest, RootIgnoresACachePlantedByAnotherUser) {
    if (!sandbox::CanSwitchUsers()) GTEST_SKIP() << "needs real root to switch users";
    WriteConf("http_host=real\n");
    sandbox::WriteFile("/etc/victim", "victim\n", 0600);
    const struct {
        const char *name;
        // Returns an int because it runs through RunAs; symlink and mkfifo already give 0 on
        // success.
        int (*plant)();
    } rows[] = {
        {"their own file",
         [] {
             // The mode alone would be acceptable, so it is the owner that must make root reject
             // this file.
             sandbox::WriteFile(kCache, "http_host=evil\n", 0644);
             return 0;
         }},
        {"a link to root's file", [] { return ::symlink("/etc/victim", kCache); }},
        {"a FIFO", [] { return ::mkfifo(kCache, 0666); }},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Runs as root, which may clear away the previous row's file although another user's file
        // could be there and /tmp is sticky.
        sandbox::RemoveAll(kCache);
        ASSERT_EQ(sandbox::RunAs(sandbox::kOtherUid, sandbox::kOtherGid, row.plant), 0);
        // For the FIFO row this also shows that the read does not hang: an ordinary blocking open
        // for reading would wait for a writer that never comes.
        EXPECT_EQ(ReadEntries(), (Entries{{"http_host", "real"}}));
        EXPECT_EQ(StatOf(kCache).st_uid, 0u);
        EXPECT_EQ(sandbox::ReadFile("/etc/victim"), "victim\n");
    }
}

}  // namespace

namespace {

TEST_F(ConfTest, EveryFailedReadSendsItsOwnLine) {
    ASSERT_NO_FATAL_FAILURE(BlockCache());
    // Nothing repairs the cache path between the calls, so every read tries the refresh again.
    // Failures are neither remembered nor merged: 100 reads give 100 lines. The null results go
    // straight to ConfListFree, which accepts them.
    for (int i = 0; i < 100; ++i) ConfListFree(ConfFile2List(kConf));
    auto lines = LogMessages();
    EXPECT_EQ(lines.size(), 100u);
    for (const auto &line : lines)
        EXPECT_EQ(line, "proxy_internal_lib_conf.cc:105 Create file or directory failed");
}

}  // namespace

namespace {

// A directory that holds a link cannot be replaced: the refresh fails
// (logged), the library never follows the link, and the copy it made gives
// the answer.
TEST_F(ConfTest, DirectoryHoldingALinkIsNeitherFollowedNorReplaced) {
    WriteConf("http_host=real\n");
    sandbox::WriteFile("/etc/victim", "victim\n", 0600);
    // The link inside makes this directory non-empty. An empty one is replaced by the rebuild, as
    // UntrustedCacheIsRebuiltFromTheConfiguration checks.
    ASSERT_EQ(::mkdir(kCache, 0755), 0);
    ASSERT_EQ(::symlink("/etc/victim", (std::string(kCache) + "/link").c_str()), 0);
    EXPECT_EQ(ReadEntries(), (Entries{{"http_host", "real"}}));
    EXPECT_THAT(LogMessages(),
                ElementsAre("proxy_internal_lib_conf.cc:105 Write data to the device failed"));
    EXPECT_EQ(sandbox::ReadFile("/etc/victim"), "victim\n");
    EXPECT_TRUE(S_ISDIR(StatOf(kCache).st_mode));
}

}  // namespace

namespace {

// The copy program's own messages stay out of the caller's standard error.
TEST_F(ConfTest, CopyProgramSaysNothingOnTheCallersStandardError) {
    WriteConf("k=v\n");
    ReplaceCopyProgram("#!/bin/sh\necho cp-noise >&2\nexit 1\n");
    sandbox::WriteFile("/tmp/stderr", "", 0600);
    // Standard error is redirected in a child, so the test runner's own stream stays untouched.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int fd = ::open("/tmp/stderr", O_WRONLY | O_APPEND);
        // Exit code 2 marks a failed setup and 1 a wrong copy result. _exit skips the exit
        // handlers and buffered output that the child inherited from the test program.
        if (fd < 0 || ::dup2(fd, STDERR_FILENO) < 0) ::_exit(2);
        ::_exit(ConfFileCopy() == (1 << 8) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(sandbox::ReadFile("/tmp/stderr"), "");
    // The same script does reach a standard error that it is given.
    ASSERT_EQ(std::system("/bin/cp /etc/proxy.conf /tmp/x 2>>/tmp/stderr"), 1 << 8);
    EXPECT_EQ(sandbox::ReadFile("/tmp/stderr"), "cp-noise\n");
}

// Has to differ from both root and kOtherUid, since the tests below need three distinct owners.
constexpr uid_t kSecondUid = 65533;

// Reads as `uid`: 0 when the answer is `want`, else 1.
int ReadsAs(uid_t uid, const Entries &want) {
    // The comparison happens inside the lambda because only an int comes back. The uid also serves
    // as the group id, so the service users don't share a group that could grant access.
    return sandbox::RunAs(uid, uid, [&] { return ReadEntries() == want ? 0 : 1; });
}

// Two service users, neither root: whoever builds the cache first owns it,
// and the other reads the configuration itself, without a copy per call.
TEST_F(ConfTest, TwoUsersReadingInTurnBothGetTheConfiguration) {
    if (!sandbox::CanSwitchUsers()) GTEST_SKIP() << "needs real root to switch users";
    WriteConf("proxy_enabled=yes\nhttp_host=proxy.example\n", 0644);
    // Writable by everyone, because the copy script runs as whichever user triggered it and has to
    // append its line.
    sandbox::WriteFile("/etc/copies", "", 0666);
    ReplaceCopyProgram("#!/bin/sh\necho copy >> /etc/copies\nexec /etc/cp.real \"$@\"\n");
    const Entries want{{"proxy_enabled", "yes"}, {"http_host", "proxy.example"}};
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        // This user reads first in round 0 and so creates the cache. The second user then always
        // meets a file owned by someone else.
        ASSERT_EQ(ReadsAs(sandbox::kOtherUid, want), 0);
        ASSERT_EQ(ReadsAs(kSecondUid, want), 0);
    }
    EXPECT_EQ(StatOf(kCache).st_uid, sandbox::kOtherUid);
    // 40 rounds with two reads each make 80 reads, yet the program ran once: the second user's
    // reads neither copy nor replace the first user's cache.
    EXPECT_EQ(sandbox::ReadFile("/etc/copies"), "copy\n");
    EXPECT_THAT(LogMessages(), IsEmpty());
}

// With no configuration at all, everyone gets the empty answer and no log
// line, whoever made the empty cache.
TEST_F(ConfTest, NoConfigurationGivesEveryoneTheEmptyAnswerWhoeverMadeTheCache) {
    if (!sandbox::CanSwitchUsers()) GTEST_SKIP() << "needs real root to switch users";
    // The first uid in each row makes the empty cache and the other two then find it. Between them
    // the rows let each of the three users be the maker.
    const std::vector<uid_t> orders[] = {
        {sandbox::kOtherUid, 0, kSecondUid},
        {0, sandbox::kOtherUid, kSecondUid},
        {kSecondUid, sandbox::kOtherUid, 0},
    };
    for (const auto &order : orders) {
        SCOPED_TRACE(testing::Message() << "first " << order[0]);
        // Done by the root process itself, as the cache may belong to one of the other users from
        // the previous row.
        sandbox::RemoveAll(kCache);
        for (uid_t uid : order)
            for (int i = 0; i < 3; ++i) EXPECT_EQ(ReadsAs(uid, {}), 0) << "uid " << uid;
        EXPECT_THAT(LogMessages(), IsEmpty());
    }
}

}  // namespace
