// SPDX-License-Identifier: MIT
// Squid as the relay's child: started through a keeper that ends it with
// us, waited for until it accepts, told to read its configuration again,
// stopped.
#include "relay/squid_child.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string_view>
#include <thread>

#include "cli/fd_and_records.h"
#include "watch/watch.h"

namespace velkrelay {
namespace {

using Clock = std::chrono::steady_clock;
using velkcli::Fd;
using velkcli::ReadWhole;

// Each wait takes its own deadline from this, so a Reconfigure that also has to wait in
// WaitAccepting can take nearly twice as long.
constexpr auto kStartLimit = std::chrono::seconds(30);
// The time Squid gets between SIGTERM and the keeper's SIGKILL.
constexpr auto kStopLimit = std::chrono::seconds(10);

// A completed TCP connect is the whole test; nothing is sent. A socket that cannot be made counts
// as not accepting, so the caller tries again.
bool Accepts(const Listen &l) {
    sockaddr_storage address{};
    socklen_t length;
    if (l.V6()) {
        auto *a = reinterpret_cast<sockaddr_in6 *>(&address);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(static_cast<std::uint16_t>(l.port));
        ::inet_pton(AF_INET6, l.address.c_str(), &a->sin6_addr);
        length = sizeof *a;
    } else {
        auto *a = reinterpret_cast<sockaddr_in *>(&address);
        a->sin_family = AF_INET;
        a->sin_port = htons(static_cast<std::uint16_t>(l.port));
        ::inet_pton(AF_INET, l.address.c_str(), &a->sin_addr);
        length = sizeof *a;
    }
    Fd fd(::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    return fd.get() >= 0 &&
           ::connect(fd.get(), reinterpret_cast<const sockaddr *>(&address), length) == 0;
}

// Squid's keeper, a child of ours that runs Squid as its own child and ends
// it as soon as `lifeline` closes: when we end, however we end (Squid
// changes its user, which clears a parent-death signal).  Our SIGHUP and
// SIGTERM reach Squid through it; it ends with Squid's status.
int KeepSquid(int lifeline, const std::string &conf) {
    // The signals are blocked before the fork, so that they queue for the signalfd and the SIGCHLD
    // of a Squid that ends at once is not lost.
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaddset(&set, s);
    ::sigprocmask(SIG_BLOCK, &set, nullptr);
    int signals = ::signalfd(-1, &set, SFD_CLOEXEC);
    if (signals < 0) return 127;
    pid_t squid = ::fork();
    if (squid < 0) return 127;
    if (squid == 0) {
        // A blocked mask and an ignored SIGPIPE both survive exec; without this reset Squid would
        // start with SIGTERM and SIGHUP blocked.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0) ::dup2(null, 0);
        // -N keeps Squid in the foreground, so the forked pid is Squid itself and its status can
        // be waited for.
        const char *argv[] = {kSquid, "-N", "-f", conf.c_str(), nullptr};
        const char *envp[] = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", nullptr};
        ::execve(kSquid, const_cast<char **>(argv), const_cast<char **>(envp));
        ::_exit(127);
    }
    // Set by the first SIGTERM or SIGINT; a later one is passed on but does not extend the time
    // limit.
    std::optional<Clock::time_point> stopping;
    for (;;) {
        int timeout = -1;
        if (stopping) {
            // Rounded up, so that 0.4 ms left waits 1 ms instead of spinning on a zero timeout.
            // The clamp below matters because poll takes a negative timeout as forever.
            auto left =
                std::chrono::ceil<std::chrono::milliseconds>(*stopping + kStopLimit - Clock::now());
            timeout = static_cast<int>(std::max<long>(0, left.count()));
        }
        pollfd fds[] = {{signals, POLLIN, 0}, {lifeline, POLLIN, 0}};
        // Once stopping, only the signals are polled: the relay going away then no longer cuts
        // short the time Squid has to finish.
        int ready = ::poll(fds, stopping ? 1 : 2, timeout);
        if (ready < 0 && errno != EINTR) break;
        if (stopping && Clock::now() >= *stopping + kStopLimit) break;
        // A closed lifeline leads straight to the SIGKILL below, with no time to finish.
        if (!stopping && ready > 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) break;
        if (ready > 0 && (fds[0].revents & POLLIN)) {
            signalfd_siginfo info;
            if (::read(signals, &info, sizeof info) != sizeof info) continue;
            if (info.ssi_signo == SIGHUP) {
                ::kill(squid, SIGHUP);
            } else if (info.ssi_signo == SIGTERM || info.ssi_signo == SIGINT) {
                ::kill(squid, SIGTERM);
                if (!stopping) stopping = Clock::now();
            }
            // Checked after whichever signal was read. A Squid killed by signal 15 is reported as
            // 128 + 15 = 143.
            int status = 0;
            if (::waitpid(squid, &status, WNOHANG) == squid)
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
    }
    ::kill(squid, SIGKILL);
    int status = 0;
    ::waitpid(squid, &status, 0);
    return 128 + SIGKILL;
}

}  // namespace

std::string Errno(const std::string &what) {
    return what + ": " + std::strerror(errno);
}

bool SquidChild::Start(const std::string &conf, std::string &error) {
    // The keeper holds the read end and we hold the write end, which the kernel closes however we
    // end. Close-on-exec keeps programs we spawn, such as nft, from holding it open after us.
    int lifeline[2];
    if (::pipe2(lifeline, O_CLOEXEC) != 0) return error = Errno("cannot start Squid"), false;
    pid_t pid = ::fork();
    if (pid < 0) {
        ::close(lifeline[0]);
        ::close(lifeline[1]);
        return error = Errno("cannot start Squid"), false;
    }
    if (pid == 0) {
        ::close(lifeline[1]);
        ::_exit(KeepSquid(lifeline[0], conf));
    }
    ::close(lifeline[0]);
    lifeline_ = lifeline[1];
    pid_ = pid;
    // True means only that the keeper was forked. A Squid that cannot be executed shows up later,
    // as status 127 through Ended().
    return true;
}

bool SquidChild::WaitAccepting(const std::vector<Listen> &listens, std::string &error) {
    // One deadline covers all the addresses together, not each in turn.
    auto deadline = Clock::now() + kStartLimit;
    for (const Listen &l : listens) {
        while (!Accepts(l)) {
            if (Ended()) return error = "Squid ended before it accepted on " + l.Text(), false;
            if (Clock::now() > deadline)
                return error = "Squid does not accept on " + l.Text(), false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    return true;
}

bool SquidChild::Reconfigure(const std::string &cache_log, const std::vector<Listen> &listens,
                             std::string &error) {
    // The log's size is taken before the signal, so that only lines written after it are counted;
    // a log that cannot be read counts as empty.
    std::size_t before = ReadWhole(cache_log).value_or("").size();
    if (::kill(pid_, SIGHUP) != 0) return error = Errno("cannot signal Squid"), false;
    auto deadline = Clock::now() + kStartLimit;
    constexpr std::string_view kAccepting = "Accepting HTTP Socket connections";
    // The old ports may still accept just after the signal, so a connect alone would not prove the
    // new configuration is in use. The log must first gain one accepting line per address: two
    // addresses need two new lines.
    for (;;) {
        std::string log = ReadWhole(cache_log).value_or("");
        std::size_t seen = 0;
        for (std::size_t at = std::min(before, log.size());
             (at = log.find(kAccepting, at)) != std::string::npos; at += kAccepting.size())
            ++seen;
        if (seen >= listens.size()) break;
        if (Ended()) return error = "Squid ended while it read its configuration", false;
        if (Clock::now() > deadline) return error = "Squid did not come back", false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WaitAccepting(listens, error);
}

// Reaps the keeper without blocking. Once it is gone pid_ becomes -1, so later calls return true
// at once and Stop() cannot signal a pid the system has reused.
bool SquidChild::Ended() {
    if (pid_ <= 0) return true;
    int status = 0;
    pid_t gone = ::waitpid(pid_, &status, WNOHANG);
    if (gone == pid_) {
        status_ = status;
        pid_ = -1;
        return true;
    }
    return false;
}

// Meaningful only after Ended() has reaped the keeper. The keeper turns a signal that killed Squid
// into an exit status, so signal 9 reads as "status 137"; the second wording is for a keeper that
// was itself killed.
std::string SquidChild::Ending() const {
    if (WIFEXITED(status_))
        return "Squid ended with status " + std::to_string(WEXITSTATUS(status_));
    return "Squid ended by signal " + std::to_string(WTERMSIG(status_));
}

void SquidChild::Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    // Twice the keeper's own limit, 20 seconds, so that the keeper has killed and reaped Squid
    // before we would give up on the keeper.
    auto deadline = Clock::now() + 2 * kStopLimit;
    while (!Ended()) {
        if (Clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

SquidChild::~SquidChild() {
    // Neither signals nor waits: a keeper still running sees the pipe close and kills Squid.
    if (lifeline_ >= 0) ::close(lifeline_);
}

}  // namespace velkrelay
