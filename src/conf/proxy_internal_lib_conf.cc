// The configuration reader and its cache in /tmp.
// Keep this file's name: it is part of the log lines that it sends
// (__FILE_NAME__), which other programs match.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "conf/proxy_internal_lib_conf.h"

#include "base/names.h"
#include "base/owners.h"
#include "base/result.h"
#include "base/syslog_line.h"
#include "base/text.h"
#include "conf/entries.h"
#include "velkproxy.h"

extern char **environ;

namespace velk::conf {
namespace {

// Group and other may never write a cache that is trusted.
constexpr mode_t kUntrustedBits = S_IWGRP | S_IWOTH;

// The refresh gives the cache the configuration's owner, and that user may
// write the configuration itself: their cache is as good as root's.
bool TrustedOwner(uid_t uid) noexcept {
    if (uid == 0 || uid == ::geteuid()) return true;
    struct stat conf;
    return ::stat(kConfPath, &conf) == 0 && S_ISREG(conf.st_mode) && conf.st_uid == uid;
}

// Opens the cache only when it can be trusted: a regular file with one link,
// owned by root, by us or by the configuration's owner, writable by nobody
// else.  O_NONBLOCK keeps a FIFO planted there from hanging the open.  `st`
// receives the file's status.
UniqueFd OpenTrustedCache(struct stat &st) noexcept {
    UniqueFd fd(::open(kCachePath, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return fd;
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
        (st.st_mode & kUntrustedBits) != 0 || !TrustedOwner(st.st_uid)) {
        fd.Reset();
        errno = EPERM;
    }
    return fd;
}

// Creates a new file under `path` (a pattern ending in XXXXXX, rewritten in
// place) exclusively and without following links; `mode` goes through the
// caller's umask as any creation does.  Open for reading too, so that the
// caller can read the copy it made whatever replaces it at the cache path.
UniqueFd CreateExclusive(char *path, mode_t mode) noexcept {
    static constexpr char kLetters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    char *x = path + std::strlen(path) - 6;
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char random[6];
        if (::getrandom(random, sizeof random, 0) != sizeof random) return UniqueFd();
        for (int i = 0; i < 6; ++i) x[i] = kLetters[random[i] % (sizeof kLetters - 1)];
        UniqueFd fd(::open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (fd || errno != EEXIST) return fd;
    }
    return UniqueFd();
}

// Reads the whole of `fd`, whose status `known` may already hold; a read
// error keeps what came before it.
Result ReadAll(int fd, ConfText &out, const struct stat *known = nullptr) noexcept {
    struct stat st;
    if (known == nullptr && ::fstat(fd, &st) == 0) known = &st;
    std::size_t capacity = 4096;
    std::size_t whole = 0;
    // One byte more than the file holds, so that a file that grew meanwhile
    // still shows it.
    if (known != nullptr && known->st_size > 0) {
        capacity = static_cast<std::size_t>(known->st_size) + 1;
        if (S_ISREG(known->st_mode)) whole = static_cast<std::size_t>(known->st_size);
    }
    MallocPtr<char> buf(static_cast<char *>(std::malloc(capacity)));
    if (!buf) return Result::kNoMemory;
    std::size_t size = 0;
    for (;;) {
        if (size == capacity) {
            std::size_t grown = capacity * 2;
            char *bigger = static_cast<char *>(std::realloc(buf.get(), grown));
            if (bigger == nullptr) return Result::kNoMemory;
            (void)buf.release();
            buf.reset(bigger);
            capacity = grown;
        }
        ssize_t n = ::read(fd, buf.get() + size, capacity - size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        size += static_cast<std::size_t>(n);
        // A regular file has come whole once it gave the size it had when
        // opened and fewer bytes than asked for: no read to find its end.
        if (whole > 0 && size == whole && size < capacity) break;
    }
    out.data = std::move(buf);
    out.size = size;
    return Result::kOk;
}

// Moves a new cache file into place.  An empty directory planted at the
// cache path would block every rebuild; it holds nothing and is removed.
bool MoveIntoPlace(const char *temp_path) noexcept {
    if (::rename(temp_path, kCachePath) == 0) return true;
    if (errno != EISDIR || ::rmdir(kCachePath) != 0) return false;
    return ::rename(temp_path, kCachePath) == 0;
}

// Gives a freshly built cache file the owner of the configuration and its
// mode without any write bit for others, then puts it in place whole.
bool InstallCache(int fd, const char *temp_path, const struct stat *source) noexcept {
    if (source != nullptr) {
        if (::geteuid() == 0 && ::fchown(fd, source->st_uid, source->st_gid) != 0) return false;
        if (::fchmod(fd, source->st_mode & 07777 & ~kUntrustedBits) != 0) return false;
    }
    return MoveIntoPlace(temp_path);
}

// Runs the copy program into `temp_path` and returns its raw wait status, or
// -1 when the child could not be created or waited for.
int RunCopy(const char *temp_path) noexcept {
    char prog[sizeof kCopyProgram];
    char src[sizeof kConfPath];
    std::memcpy(prog, kCopyProgram, sizeof prog);
    std::memcpy(src, kConfPath, sizeof src);
    char *const argv[] = {prog, src, const_cast<char *>(temp_path), nullptr};

    // vfork: the cost must not grow with the caller's memory.  The child
    // only replaces its image or leaves at once.
    pid_t pid = ::vfork();
    if (pid < 0) return -1;
    if (pid == 0) {
        ::execve(kCopyProgram, argv, environ);
        ::_exit(1);
    }
    int status = -1;
    pid_t got;
    // A signal must neither fail a refresh that worked nor leave a zombie.
    do {
        got = ::waitpid(pid, &status, 0);
    } while (got < 0 && errno == EINTR);
    return got == pid ? status : -1;
}

// One copy of the configuration into a new cache file, put in place whole.
// The raw status of the copy program, or -1; `built` receives the copy.
int CopyOnce(UniqueFd *built) noexcept {
    char temp_path[sizeof kCacheTempPattern];
    std::memcpy(temp_path, kCacheTempPattern, sizeof temp_path);
    // Created exclusively under a fresh name: a file or link planted at the
    // cache path is replaced by the rename, never written through.
    UniqueFd fd = CreateExclusive(temp_path, 0600);
    if (!fd) return -1;

    int status = RunCopy(temp_path);
    if (status != 0) {
        ::unlink(temp_path);
        return status;
    }
    struct stat source;
    if (::stat(kConfPath, &source) != 0 || !InstallCache(fd.Get(), temp_path, &source)) {
        ::unlink(temp_path);
        return -1;
    }
    if (built != nullptr) *built = std::move(fd);
    return 0;
}

// The empty cache of a missing configuration.
Result MakeEmpty(UniqueFd *built) noexcept {
    char temp_path[sizeof kCacheTempPattern];
    std::memcpy(temp_path, kCacheTempPattern, sizeof temp_path);
    // The empty cache keeps the mode that creation gives it, less write
    // access for others, which would make it untrusted.
    UniqueFd fd = CreateExclusive(temp_path, 0644);
    if (!fd) return Result::kCreateFile;
    if (!MoveIntoPlace(temp_path)) {
        ::unlink(temp_path);
        return Result::kCreateFile;
    }
    if (built != nullptr) *built = std::move(fd);
    return Result::kOk;
}

// What tells one version of the configuration from another: a save puts a
// new file in place, a hand edit changes the times.
struct ConfVersion {
    bool regular = false;
    struct stat st {};
};

ConfVersion CurrentConf() noexcept {
    ConfVersion v;
    v.regular = ::stat(kConfPath, &v.st) == 0 && S_ISREG(v.st.st_mode);
    return v;
}

bool SameVersion(const ConfVersion &a, const ConfVersion &b) noexcept {
    if (a.regular != b.regular) return false;
    if (!a.regular) return true;
    return a.st.st_dev == b.st.st_dev && a.st.st_ino == b.st.st_ino &&
           a.st.st_size == b.st.st_size && a.st.st_mtim.tv_sec == b.st.st_mtim.tv_sec &&
           a.st.st_mtim.tv_nsec == b.st.st_mtim.tv_nsec &&
           a.st.st_ctim.tv_sec == b.st.st_ctim.tv_sec &&
           a.st.st_ctim.tv_nsec == b.st.st_ctim.tv_nsec;
}

// A refresh that copied a configuration which a save replaced meanwhile may
// land after that save's own refresh and put the older text back; it copies
// again until the configuration stayed the same across its copy.
constexpr int kRefreshRounds = 4;

}  // namespace

Result RefreshCache(FailedCopy failed_copy, UniqueFd *built) noexcept {
    Result status = Result::kOk;
    for (int round = 0; round < kRefreshRounds; ++round) {
        ConfVersion before = CurrentConf();
        if (before.regular) {
            int copy = CopyOnce(built);
            if (copy < 0) return Result::kWriteDevice;
            // A failed copy program leaves the cache as it was.  The copy
            // program also fails when the file is replaced while it copies:
            // then there is a new one to copy, as after a copy that worked.
            status = copy == 0 || failed_copy == FailedCopy::kKeepsCache ? Result::kOk
                                                                         : Result::kWriteDevice;
        } else {
            status = MakeEmpty(built);
            if (status != Result::kOk) return status;
        }
        if (SameVersion(before, CurrentConf())) break;
    }
    return status;
}

Result ReadCache(ConfText &out) noexcept {
    struct stat st;
    UniqueFd fd = OpenTrustedCache(st);
    if (fd) return ReadAll(fd.Get(), out, &st);
    // The copy this refresh made is read, not what is at the cache path by
    // then: a save may have removed it again.
    Result status = RefreshCache(FailedCopy::kKeepsCache, &fd);
    if (status != Result::kOk) {
        LogStatus(__FILE_NAME__, logline::kReadRefreshFailed,
                  VELKProxyStrError(StatusCode(status)));
        return Result::kFailed;
    }
    if (!fd) fd = OpenTrustedCache(st);
    if (!fd) {
        LogStatus(__FILE_NAME__, logline::kReadAfterRefreshFailed,
                  VELKProxyStrError(StatusCode(Result::kReadDevice)));
        return Result::kFailed;
    }
    return ReadAll(fd.Get(), out);
}

Result ReadFreshCache(ConfText &out) noexcept {
    UniqueFd fd;
    Result status = RefreshCache(FailedCopy::kFails, &fd);
    if (status != Result::kOk) return status;
    return ReadAll(fd.Get(), out);
}

Result BuildList(std::string_view text, ConfKV **list) noexcept {
    ConfKV *head = nullptr;
    ConfKV **tail = &head;
    bool failed = false;
    ForEachEntry(text, [&](std::string_view key, std::string_view value) {
        auto *node = static_cast<ConfKV *>(std::calloc(1, sizeof(ConfKV)));
        if (node == nullptr) {
            failed = true;
            return false;
        }
        *tail = node;
        tail = &node->pNext;
        node->szKey = DupText(key);
        node->szValue = DupText(value);
        if (node->szKey == nullptr || node->szValue == nullptr) {
            failed = true;
            return false;
        }
        return true;
    });
    if (failed) {
        ConfListFree(head);
        head = nullptr;
    }
    *list = head;
    return failed ? Result::kNoMemory : Result::kOk;
}

}  // namespace velk::conf

using namespace velk;
using namespace velk::conf;

extern "C" VELKPROXY_API ConfKV *ConfFile2List(const char * /*path*/) noexcept {
    conf::ConfText text;
    if (conf::ReadCache(text) != Result::kOk) return nullptr;
    ConfKV *list = nullptr;
    conf::BuildList(text.View(), &list);
    return list;
}

extern "C" VELKPROXY_API void ConfListFree(ConfKV *list) noexcept {
    while (list != nullptr) {
        ConfKV *next = list->pNext;
        std::free(list->szKey);
        std::free(list->szValue);
        std::free(list);
        list = next;
    }
}

extern "C" VELKPROXY_API int FileExist(const char *path) noexcept {
    struct stat st;
    if (path == nullptr || ::stat(path, &st) != 0) return 0;
    return S_ISREG(st.st_mode) ? 1 : 0;
}

extern "C" VELKPROXY_API int ConfFileCopy(void) noexcept {
    return CopyOnce(nullptr);
}

extern "C" VELKPROXY_API int ConfCacheUpdate(void) noexcept {
    return StatusCode(RefreshCache(FailedCopy::kKeepsCache, nullptr));
}
