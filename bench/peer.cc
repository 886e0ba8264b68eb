// SPDX-License-Identifier: MIT
#include "peer.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace peer {
namespace {

// Times libproxy calls in a forked child that is driven over two pipes. Start forks it and waits
// for its ready word, Join has it enter the caller's network namespace, and Time sends a URL and
// gets back nanoseconds measured in the child, so the pipe traffic is not in the figure. Requests
// and answers have fixed sizes and alternate strictly, one answer per request, so Ask must not be
// called from two threads at once. The g_ pointers to the library are set only in the child, the
// pipe ends and pid only in the parent.
struct Factory;
Factory *(*g_new)() = nullptr;
char **(*g_get)(Factory *, const char *) = nullptr;
void (*g_free_proxies)(char **) = nullptr;
Factory *g_factory = nullptr;

// The pipes to and from the peer's process, -1 when there is none.
int g_to = -1;
int g_from = -1;
pid_t g_pid = -1;

// A request: 'J' with the benchmark's pid to join its network namespace,
// 'U' with a URL to time one call.
struct Request {
    // The struct is 64 bytes, below PIPE_BUF, so a request enters the pipe in one piece.
    char kind;
    char text[63];
};

bool Load() {
    void *lib = ::dlopen("libproxy.so.1", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return false;
    g_new = reinterpret_cast<Factory *(*)()>(::dlsym(lib, "px_proxy_factory_new"));
    g_get = reinterpret_cast<char **(*)(Factory *, const char *)>(
        ::dlsym(lib, "px_proxy_factory_get_proxies"));
    g_free_proxies =
        reinterpret_cast<void (*)(char **)>(::dlsym(lib, "px_proxy_factory_free_proxies"));
    // Without all three functions nothing can be timed, so a partial library counts as none.
    if (g_new == nullptr || g_get == nullptr || g_free_proxies == nullptr) return false;
    // Its configuration from the environment, as this library's from its
    // file: the same proxy, and the ranges that the decision bypasses.
    ::setenv("http_proxy", "http://proxy.example:3128", 1);
    ::setenv("https_proxy", "http://tls.example:3129", 1);
    ::setenv("no_proxy", "10.0.0.0/8,127.0.0.0/8,169.254.0.0/16,172.16.0.0/12,192.168.0.0/16", 1);
    g_factory = g_new();
    return g_factory != nullptr;
}

long Resolve(const char *url) {
    char **proxies = g_get(g_factory, url);
    if (proxies == nullptr) return -1;
    long n = 0;
    while (proxies[n] != nullptr) ++n;
    // Counting and releasing the list both fall inside the time that Serve takes.
    g_free_proxies(proxies);
    return n;
}

bool ReadAll(int fd, void *buf, std::size_t size) {
    auto *p = static_cast<char *>(buf);
    while (size > 0) {
        // A pipe may hand over less than was asked, so the rest is read in turn. End of file or an
        // error gives false, and buf may then be partly filled.
        ssize_t n = ::read(fd, p, size);
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The peer's loop: answers requests until the benchmark goes.
[[noreturn]] void Serve(int in, int out) {
    const bool loaded = Load();
    // Goes out before any request is read, since Start blocks on it; with -1 the loop is skipped
    // and the process ends.
    std::int64_t ready = loaded ? 0 : -1;
    (void)!::write(out, &ready, sizeof ready);
    Request req;
    while (loaded && ReadAll(in, &req, sizeof req)) {
        std::int64_t answer = -1;
        req.text[sizeof req.text - 1] = '\0';
        if (req.kind == 'J') {
            std::string path = std::string("/proc/") + req.text + "/ns/net";
            int ns = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            // setns moves the calling thread, the same one that later makes the timed calls. The
            // descriptor is not needed once inside.
            if (ns >= 0 && ::setns(ns, CLONE_NEWNET) == 0) answer = 0;
            if (ns >= 0) ::close(ns);
        } else {
            auto start = std::chrono::steady_clock::now();
            long n = Resolve(req.text);
            auto took = std::chrono::steady_clock::now() - start;
            if (n >= 0) answer = std::chrono::duration_cast<std::chrono::nanoseconds>(took).count();
        }
        if (::write(out, &answer, sizeof answer) != sizeof answer) break;
    }
    ::_exit(0);
}

std::int64_t Ask(char kind, const char *text) {
    if (g_to < 0) return -1;
    Request req{};
    req.kind = kind;
    // At most 62 characters are copied, and the zeroed struct supplies the terminator.
    std::strncpy(req.text, text, sizeof req.text - 1);
    std::int64_t answer = -1;
    if (::write(g_to, &req, sizeof req) != sizeof req || !ReadAll(g_from, &answer, sizeof answer))
        return -1;
    return answer;
}

void Stop() {
    // Closing comes before the wait: end of file on its input is what lets the child leave its
    // loop, and waiting first could block for good. The fields go back to -1, so a second Stop
    // does nothing.
    if (g_to >= 0) ::close(g_to);
    if (g_from >= 0) ::close(g_from);
    g_to = g_from = -1;
    if (g_pid > 0) ::waitpid(g_pid, nullptr, 0);
    g_pid = -1;
}

}  // namespace

bool Start() {
    int to[2], from[2];
    if (::pipe2(to, O_CLOEXEC) != 0) return false;
    if (::pipe2(from, O_CLOEXEC) != 0) {
        ::close(to[0]);
        ::close(to[1]);
        return false;
    }
    const pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid == 0) {
        // Gone with the benchmark.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no signal would come; a changed parent pid
        // shows that case.
        if (::getppid() != parent) ::_exit(0);
        ::close(to[1]);
        ::close(from[0]);
        // The child has closed its copy of the request pipe's write end, without which it would
        // never see end of file there.
        Serve(to[0], from[1]);
    }
    ::close(to[0]);
    ::close(from[1]);
    // The parent has likewise closed from[1], so a child that dies ends the wait in ReadAll.
    g_to = to[1];
    g_from = from[0];
    g_pid = pid;
    std::int64_t ready = -1;
    if (pid < 0 || !ReadAll(g_from, &ready, sizeof ready) || ready != 0) {
        Stop();
        return false;
    }
    return true;
}

bool Join() {
    if (Ask('J', std::to_string(::getpid()).c_str()) == 0) return true;
    Stop();
    return false;
}

std::chrono::nanoseconds Time(const char *url) {
    return std::chrono::nanoseconds(Ask('U', url));
}

}  // namespace peer
