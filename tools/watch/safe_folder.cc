// SPDX-License-Identifier: MIT
#include "watch/safe_folder.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>

namespace velkcli {
namespace {

// A descriptor that can be handed on.
class Owned {
public:
    explicit Owned(int fd = -1) : fd_(fd) {}
    Owned(Owned &&other) noexcept : fd_(other.release()) {}
    Owned &operator=(Owned &&other) noexcept {
        // Without this test a self-assignment would close the descriptor and then keep its dead
        // number.
        if (this != &other) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = other.release();
        }
        return *this;
    }
    Owned(const Owned &) = delete;
    Owned &operator=(const Owned &) = delete;
    ~Owned() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Leaves -1 behind so that the destructor does not close what the caller now owns.
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// Links followed on the way, at most: as the kernel allows.
constexpr int kMostLinks = 40;

bool Ours(uid_t uid) {
    return uid == 0 || uid == ::geteuid();
}

// Puts the names of `path` in front of those still to walk, dropping empty ones and "." but
// keeping "..". With "c" waiting, "a//./b" gives a, b, c.
void Split(std::string_view path, std::deque<std::string> &into) {
    std::deque<std::string> parts;
    while (!path.empty()) {
        std::size_t slash = path.find('/');
        std::string_view part = path.substr(0, slash);
        if (!part.empty() && part != ".") parts.emplace_back(part);
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    into.insert(into.begin(), parts.begin(), parts.end());
}

// A directory that another user could change the entries of.
std::string Unsafe(const struct stat &st, bool last) {
    // The owner is tested whatever the mode says, since an owner can change the mode at any time.
    if (!Ours(st.st_uid)) return "is another user's";
    const bool others_write = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    // The sticky bit stops others from renaming or removing entries they do not own, but not from
    // adding some. So /tmp with mode 1777 passes on the way and fails as the last folder.
    if (others_write && (last || (st.st_mode & S_ISVTX) == 0)) return "others may write it";
    return "";
}

}  // namespace

// Holds one directory open at a time and checks it before looking up the next name in it. The
// caller must close the descriptor returned; being O_PATH, it serves as a base for the *at calls
// and not for reading.
int OpenSafeFolder(const std::string &path, std::string &why) {
    if (path.empty() || path.front() != '/') {
        why = "not an absolute path";
        return -1;
    }
    Owned dir(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) {
        why = std::string("cannot open /: ") + std::strerror(errno);
        return -1;
    }
    std::deque<std::string> parts;
    Split(path, parts);
    std::string walked;
    int links = 0;
    for (;;) {
        struct stat st;
        // Asks the open descriptor, not the path, so the directory examined is the one used next.
        if (::fstat(dir.get(), &st) != 0) {
            why = (walked.empty() ? "/" : walked) + ": " + std::strerror(errno);
            return -1;
        }
        if (std::string unsafe = Unsafe(st, parts.empty()); !unsafe.empty()) {
            why = (walked.empty() ? "/" : walked) + " " + unsafe;
            return -1;
        }
        // Comes after the check, so the final folder has passed the stricter test for the last
        // one.
        if (parts.empty()) return dir.release();
        const std::string part = parts.front();
        parts.pop_front();
        const std::string here = walked + "/" + part;
        struct stat entry;
        if (::fstatat(dir.get(), part.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
            why = here + ": " + std::strerror(errno);
            return -1;
        }
        if (S_ISLNK(entry.st_mode)) {
            // The directory holding it is safe: the link stays as examined.
            char target[PATH_MAX];
            ssize_t n = ::readlinkat(dir.get(), part.c_str(), target, sizeof target - 1);
            // The count stops links that lead to each other: the 41st link fails. readlinkat adds
            // no terminator, hence the length `n` below.
            if (!Ours(entry.st_uid) || n <= 0 || ++links > kMostLinks) {
                why = here + " is a link that cannot be trusted";
                return -1;
            }
            std::string_view to(target, static_cast<std::size_t>(n));
            // An absolute target starts again from the root; a relative one goes on from the
            // directory holding the link. Should the open fail, fstat reports it on the next turn.
            if (to.front() == '/') {
                dir = Owned(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
                walked.clear();
            }
            Split(to, parts);
            continue;
        }
        // O_NOFOLLOW makes this fail if the entry became a link after fstatat looked at it.
        Owned next(
            ::openat(dir.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0) {
            why = here + ": " + std::strerror(errno);
            return -1;
        }
        dir = std::move(next);
        // Kept for messages only: ".." turns "/a/b" into "/a", and at the root it stays empty.
        walked = part == ".." ? walked.substr(0, walked.rfind('/')) : here;
    }
}

// `dir` remains the caller's to close. Until the rename succeeds, the old file under `name` is
// untouched.
bool ReplaceInFolder(int dir, const std::string &name, std::string_view text, gid_t group,
                     mode_t mode, std::string &why) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string temp;
    Owned fd;
    for (int attempt = 0; attempt < 16 && fd.get() < 0; ++attempt) {
        unsigned char random[6] = {};
        (void)!::getrandom(random, sizeof random, 0);
        temp = "." + name + ".";
        // The size counts the terminator, so the remainder is by 36: a byte of 37 gives index 1,
        // "b".
        for (unsigned char r : random) temp += kLetters[r % (sizeof kLetters - 1)];
        // O_EXCL refuses any existing entry, and 0600 keeps others out until the group and mode
        // are set.
        fd = Owned(::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            0600));
        // Only a name already taken is worth another try. errno is still that of openat, as
        // assigning over -1 closes nothing.
        if (fd.get() < 0 && errno != EEXIST) break;
    }
    if (fd.get() < 0) {
        why = std::string("cannot create a new file beside it: ") + std::strerror(errno);
        return false;
    }
    const char *step = nullptr;
    // The group goes first: with 0640 set earlier, the file's initial group could read it for a
    // moment.
    if (group != static_cast<gid_t>(-1) && ::fchown(fd.get(), ::geteuid(), group) != 0)
        step = "set its group";
    else if (::fchmod(fd.get(), mode) != 0)
        step = "set its mode";
    // A write may take only part of the text, so the rest is offered again; empty text skips the
    // loop.
    while (step == nullptr && !text.empty()) {
        ssize_t n = ::write(fd.get(), text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            step = "write";
            break;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    // Synced before the rename, so that a crash does not leave the name on a file whose text never
    // reached the disk.
    if (step == nullptr && ::fsync(fd.get()) != 0) step = "sync";
    if (step == nullptr && ::renameat(dir, temp.c_str(), dir, name.c_str()) != 0)
        step = "rename the new file over it";
    if (step == nullptr) return true;
    // The message is built before unlinkat, which could overwrite errno.
    why = std::string("cannot ") + step + ": " + std::strerror(errno);
    ::unlinkat(dir, temp.c_str(), 0);
    return false;
}

}  // namespace velkcli
