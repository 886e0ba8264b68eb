// SPDX-License-Identifier: MIT
#include "sandbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace sandbox {
namespace {

// Set in the environment of the sandbox, so that children (the tool under
// test, a re-executed helper) know they are already inside.
constexpr char kInsideVar[] = "VELKPROXY_TEST_SANDBOX";

int g_log_fd = -1;
bool g_real_root = false;

bool WriteText(const char *path, const std::string &text) {
    int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

bool CopyRegular(int dirfd, const char *name, const struct stat &st, const std::string &dest) {
    int in = ::openat(dirfd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0) return errno == EACCES;  // unreadable without privilege: left out
    int out = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
    if (out < 0) {
        ::close(in);
        return false;
    }
    char buf[65536];
    ssize_t n;
    bool ok = true;
    while ((n = ::read(in, buf, sizeof buf)) > 0)
        if (::write(out, buf, n) != n) ok = false;
    if (n < 0) ok = false;
    ::fchmod(out, st.st_mode & 07777);
    ::close(in);
    ::close(out);
    return ok;
}

// Opens `dir`, then mounts a fresh tmpfs over it; the descriptor still
// reaches what the tmpfs hides (see Hidden).  -1 with `error` set.
int OpenThenHide(const char *dir, unsigned long flags, const char *options, std::string *error) {
    int real = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (real < 0) return *error = Errno(std::string("open ") + dir), -1;
    if (::mount("tmpfs", dir, "tmpfs", flags, options) != 0) {
        *error = Errno(std::string("tmpfs on ") + dir);
        ::close(real);
        return -1;
    }
    return real;
}

// The path of `name` in the hidden directory that `real` holds open.
std::string Hidden(int real, const std::string &name) {
    return "/proc/self/fd/" + std::to_string(real) + "/" + name;
}

// A tmpfs on /etc holding copies of the real /etc's files and links, with its
// directories bound read-only: files there may be rewritten freely (hosts,
// nsswitch.conf, proxy.conf) while nothing reaches the machine's /etc.
bool PrivateEtc(std::string *error) {
    int real = OpenThenHide("/etc", MS_NOSUID, "mode=755", error);
    if (real < 0) return false;
    DIR *dir = ::fdopendir(::dup(real));
    if (dir == nullptr) return *error = Errno("read /etc"), false;
    bool ok = true;
    while (dirent *e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st;
        if (::fstatat(real, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        std::string dest = "/etc/" + name;
        if (S_ISREG(st.st_mode)) {
            if (!CopyRegular(real, name.c_str(), st, dest)) {
                *error = Errno("copy " + dest);
                ok = false;
            }
        } else if (S_ISLNK(st.st_mode)) {
            char target[4096];
            ssize_t n = ::readlinkat(real, name.c_str(), target, sizeof target - 1);
            if (n >= 0) {
                target[n] = '\0';
                if (::symlink(target, dest.c_str()) != 0) ok = false, *error = Errno(dest);
            }
        } else if (S_ISDIR(st.st_mode)) {
            std::string source = Hidden(real, name);
            if (::mkdir(dest.c_str(), st.st_mode & 07777) != 0 ||
                ::mount(source.c_str(), dest.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
                *error = Errno("bind " + dest);
                ok = false;
                continue;
            }
            ::mount(nullptr, dest.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr);
        }
    }
    ::closedir(dir);
    ::close(real);
    return ok;
}

// Binds a socket of this process at /dev/log, in place of any before it.
bool BindLog(std::string *error) {
    ::unlink("/dev/log");
    g_log_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, "/dev/log");
    if (g_log_fd < 0 || ::bind(g_log_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
        return *error = Errno("bind /dev/log"), false;
    ::chmod("/dev/log", 0666);
    return true;
}

// Where the checkout is: the test program, the working directory and the
// sources, as real paths.
std::vector<std::string> CheckoutPaths() {
    std::vector<std::string> paths;
    for (const char *path : {"/proc/self/exe", ".", VELKPROXY_SOURCE_DIR}) {
        char real[PATH_MAX];
        if (::realpath(path, real) != nullptr) paths.emplace_back(real);
    }
    return paths;
}

// A fresh tmpfs on /tmp.  A checkout that itself lives under /tmp (the test
// binaries, the tools they run, the sources they read) stays reachable: its
// top directory is bound back into the new /tmp.
bool PrivateTmp(std::string *error) {
    std::vector<std::string> keep;
    for (const std::string &path : CheckoutPaths()) {
        if (!path.starts_with("/tmp/")) continue;
        std::string top = path.substr(5, path.find('/', 5) - 5);
        if (std::find(keep.begin(), keep.end(), top) == keep.end()) keep.push_back(top);
    }
    int real = OpenThenHide("/tmp", MS_NOSUID | MS_NODEV, "mode=1777", error);
    if (real < 0) return false;
    bool ok = true;
    for (const std::string &top : keep) {
        if (!ok) break;
        std::string source = Hidden(real, top);
        std::string dest = "/tmp/" + top;
        if (::mkdir(dest.c_str(), 0755) != 0 ||
            ::mount(source.c_str(), dest.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
            *error = Errno("bind " + dest);
            ok = false;
        }
    }
    ::close(real);
    return ok;
}

// Puts a tmpfs of the same owner in place of `dir`, searchable and readable
// by all, holding the entries of the real one: directories and files bound
// back (keeping their own modes), links copied.  The machine's `dir` keeps
// its mode.
bool MirrorOpenToAll(const std::string &dir, const struct stat &st, std::string *error) {
    int real = OpenThenHide(dir.c_str(), MS_NOSUID | MS_NODEV, "mode=755", error);
    if (real < 0) return false;
    ::chown(dir.c_str(), st.st_uid, st.st_gid);
    ::chmod(dir.c_str(), (st.st_mode & 07777) | 0055);
    DIR *listing = ::fdopendir(::dup(real));
    if (listing == nullptr) return ::close(real), *error = Errno("read " + dir), false;
    bool ok = true;
    while (dirent *e = ::readdir(listing)) {
        std::string name = e->d_name;
        struct stat entry;
        if (name == "." || name == ".." ||
            ::fstatat(real, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        std::string dest = dir + "/" + name;
        if (S_ISLNK(entry.st_mode)) {
            char target[PATH_MAX];
            ssize_t n = ::readlinkat(real, name.c_str(), target, sizeof target - 1);
            if (n >= 0) target[n] = '\0';
            if (n < 0 || ::symlink(target, dest.c_str()) != 0) ok = false;
        } else {
            bool made = S_ISDIR(entry.st_mode) ? ::mkdir(dest.c_str(), 0700) == 0
                                               : ::mknod(dest.c_str(), S_IFREG | 0600, 0) == 0;
            std::string source = Hidden(real, name);
            if (!made ||
                ::mount(source.c_str(), dest.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
                ok = false;
        }
        if (!ok) {
            *error = Errno("mirror " + dest);
            break;
        }
    }
    ::closedir(listing);
    ::close(real);
    return ok;
}

// Tests run the built programs and read the sources as other users (the
// command as an ordinary user, apt's methods as _apt).  A directory on the
// way to the build tree or the sources that others cannot search (a home
// of mode 0700) is mirrored open to all, here only.
bool OpenTheWayToOthers(std::string *error) {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return *error = Errno("getcwd"), false;
    for (const std::string &way : CheckoutPaths()) {
        for (std::size_t end = way.find('/', 1);; end = way.find('/', end + 1)) {
            std::string dir = way.substr(0, end);
            struct stat st;
            if (::stat(dir.c_str(), &st) != 0) return *error = Errno("stat " + dir), false;
            if (S_ISDIR(st.st_mode) && (st.st_mode & S_IXOTH) == 0 &&
                !MirrorOpenToAll(dir, st, error))
                return false;
            if (end == std::string::npos) break;
        }
    }
    // The working directory as the mirrors show it.
    if (::chdir(cwd) != 0) return *error = Errno(std::string("chdir ") + cwd), false;
    return true;
}

// A tmpfs on /dev with the device nodes of the real one that tests use,
// bound one by one, and /dev/log a datagram socket of ours.
bool PrivateDev(std::string *error) {
    int real = OpenThenHide("/dev", MS_NOSUID, "mode=755", error);
    if (real < 0) return false;
    for (const char *node : {"null", "zero", "full", "random", "urandom", "tty"}) {
        std::string dest = std::string("/dev/") + node;
        std::string source = Hidden(real, node);
        int fd = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        if (fd >= 0) ::close(fd);
        if (::mount(source.c_str(), dest.c_str(), nullptr, MS_BIND, nullptr) != 0 &&
            std::strcmp(node, "tty") != 0)
            return *error = Errno("bind " + dest), false;
    }
    // Tun and tap devices are made through this node; not every machine has it.
    ::mkdir("/dev/net", 0755);
    int tun = ::open("/dev/net/tun", O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (tun >= 0) ::close(tun);
    std::string tunSource = Hidden(real, "net/tun");
    if (::mount(tunSource.c_str(), "/dev/net/tun", nullptr, MS_BIND, nullptr) != 0)
        ::unlink("/dev/net/tun");
    ::close(real);
    ::symlink("/proc/self/fd", "/dev/fd");
    ::symlink("/proc/self/fd/0", "/dev/stdin");
    ::symlink("/proc/self/fd/1", "/dev/stdout");
    ::symlink("/proc/self/fd/2", "/dev/stderr");
    ::mkdir("/dev/shm", 01777);
    ::mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777");
    ::chmod("/dev/shm", 01777);

    // syslog() blocks once the queue is full; a test must be able to make
    // many lines before it reads them.  A socket takes the limit in force
    // when it is created.
    WriteText("/proc/sys/net/unix/max_dgram_qlen", "4096");
    if (!BindLog(error)) return false;
    return true;
}

bool LoopbackUp(std::string *error) {
    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return *error = Errno("socket"), false;
    ifreq ifr{};
    std::strcpy(ifr.ifr_name, "lo");
    bool ok = ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
    ok = ok && ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
    ::close(s);
    if (!ok) *error = Errno("loopback up");
    return ok;
}

}  // namespace

bool Enter(std::string *error) {
    // A process started inside the sandbox (through the launcher) is already
    // there; it only takes /dev/log over.
    if (std::getenv(kInsideVar) != nullptr) {
        g_real_root = ::geteuid() == 0 && std::getenv("VELKPROXY_TEST_USERNS") == nullptr;
        return BindLog(error);
    }
    uid_t uid = ::geteuid();
    gid_t gid = ::getegid();
    g_real_root = uid == 0;
    int flags = CLONE_NEWNS | CLONE_NEWNET | CLONE_NEWIPC | CLONE_NEWUTS;
    if (!g_real_root) flags |= CLONE_NEWUSER;
    if (::unshare(flags) != 0) return *error = Errno("unshare"), false;
    if (!g_real_root) {
        WriteText("/proc/self/setgroups", "deny");
        if (!WriteText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !WriteText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
            return *error = Errno("id maps"), false;
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return *error = Errno("make / private"), false;
    if (!PrivateEtc(error)) return false;
    if (!PrivateTmp(error)) return false;
    if (!PrivateDev(error)) return false;
    if (g_real_root && !OpenTheWayToOthers(error)) return false;
    // A fresh sysfs shows this network namespace's interfaces only.
    if (::mount("sysfs", "/sys", "sysfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
        return *error = Errno("sysfs"), false;
    if (!LoopbackUp(error)) return false;
    ::umask(022);
    ::setenv(kInsideVar, "1", 1);
    if (!g_real_root) ::setenv("VELKPROXY_TEST_USERNS", "1", 1);
    return true;
}

bool Inside() {
    return std::getenv(kInsideVar) != nullptr && g_log_fd >= 0;
}

bool CanSwitchUsers() {
    return g_real_root;
}

std::vector<LogLine> DrainLog() {
    std::vector<LogLine> lines;
    if (g_log_fd < 0) return lines;
    char buf[8192];
    for (;;) {
        ssize_t n = ::recv(g_log_fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0) break;
        LogLine line;
        line.raw.assign(buf, static_cast<size_t>(n));
        // "<PRI>Mmm dd hh:mm:ss ident: message"
        if (line.raw.size() > 1 && line.raw[0] == '<') {
            line.priority = std::atoi(line.raw.c_str() + 1);
            size_t gt = line.raw.find('>');
            size_t start = gt == std::string::npos ? 0 : gt + 1 + 16;
            size_t colon = line.raw.find(": ", start);
            if (colon != std::string::npos) line.message = line.raw.substr(colon + 2);
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

void WriteFile(const std::string &path, const std::string &content, mode_t mode) {
    ::unlink(path.c_str());
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) {
        ADD_FAILURE() << "create " << path << ": " << std::strerror(errno);
        return;
    }
    if (::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size()))
        ADD_FAILURE() << "write " << path;
    ::fchmod(fd, mode);
    ::close(fd);
}

std::optional<std::string> ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool Exists(const std::string &path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

void RemoveAll(const std::string &path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        if (DIR *dir = ::opendir(path.c_str())) {
            while (dirent *e = ::readdir(dir)) {
                std::string name = e->d_name;
                if (name != "." && name != "..") RemoveAll(path + "/" + name);
            }
            ::closedir(dir);
        }
        ::rmdir(path.c_str());
    } else {
        ::unlink(path.c_str());
    }
}

int RunAs(uid_t uid, gid_t gid, const std::function<int()> &fn) {
    pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 ||
            ::setresuid(uid, uid, uid) != 0)
            ::_exit(125);
        ::_exit(fn());
    }
    int status = Wait(pid);
    return status < 0 ? -1 : ExitCode(status);
}

int Wait(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return status;
}

int ExitCode(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int OpenDescriptors() {
    int n = 0;
    if (DIR *dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir) != nullptr) ++n;
        ::closedir(dir);
    }
    return n;
}

std::string Errno(const std::string &what) {
    return what + ": " + std::strerror(errno);
}

}  // namespace sandbox
