// SPDX-License-Identifier: MIT
#include "cli/password.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "cli/output.h"

namespace velkcli {
namespace {

// The terminal as it was, for the handler that puts it back when a signal
// ends the command while echo is off.
termios g_saved_terminal;
volatile sig_atomic_t g_echo_off = 0;

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// Stopped with echo off, the shell would take the terminal back silent.
constexpr int kStoppingSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

void RestoreAndRaise(int sig) {
    if (g_echo_off != 0) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved_terminal);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

// Echo off on the terminal of standard input for as long as it lives.
class QuietTerminal {
public:
    bool Start() {
        if (::tcgetattr(STDIN_FILENO, &g_saved_terminal) != 0) return false;
        struct sigaction action {};
        action.sa_handler = RestoreAndRaise;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < std::size(kEndingSignals); ++i)
            ::sigaction(kEndingSignals[i], &action, &ending_[i]);
        action.sa_handler = SIG_IGN;
        for (std::size_t i = 0; i < std::size(kStoppingSignals); ++i)
            ::sigaction(kStoppingSignals[i], &action, &stopping_[i]);
        started_ = true;
        termios quiet = g_saved_terminal;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
        g_echo_off = 1;
        return ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    }
    ~QuietTerminal() {
        if (!started_) return;
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved_terminal);
        g_echo_off = 0;
        for (std::size_t i = 0; i < std::size(kEndingSignals); ++i)
            ::sigaction(kEndingSignals[i], &ending_[i], nullptr);
        for (std::size_t i = 0; i < std::size(kStoppingSignals); ++i)
            ::sigaction(kStoppingSignals[i], &stopping_[i], nullptr);
    }

private:
    bool started_ = false;
    struct sigaction ending_[std::size(kEndingSignals)]{};
    struct sigaction stopping_[std::size(kStoppingSignals)]{};
};

bool HasControl(std::string_view text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

}  // namespace

void WipeSecret(std::string &secret) {
    ::explicit_bzero(secret.data(), secret.size());
    secret.clear();
}

int ReadPassword(const char *verb, std::string &out) {
    char *line = nullptr;
    std::size_t capacity = 0;
    ssize_t length;
    int error = 0;
    {
        QuietTerminal quiet;
        bool terminal = ::isatty(STDIN_FILENO) == 1;
        if (terminal) {
            if (!quiet.Start()) {
                Say("%s: cannot switch off the echo of the terminal: %s", verb,
                    std::strerror(errno));
                return kExitFailed;
            }
            std::fputs("Password for the proxy: ", stderr);
            std::fflush(stderr);
        }
        errno = 0;
        length = ::getline(&line, &capacity, stdin);
        error = errno;
        // The line feed that the terminal did not echo.
        if (terminal) std::fputc('\n', stderr);
    }
    int status = kExitOk;
    if (length < 0) {
        if (std::ferror(stdin)) {
            Say("%s: cannot read the password from standard input: %s", verb, std::strerror(error));
            status = kExitFailed;
        } else {
            Say("%s: no password on standard input", verb);
            status = kExitUsage;
        }
    } else {
        // A line ended by CR LF, as some programs and terminals send it,
        // loses both.
        if (length > 0 && line[length - 1] == '\n') --length;
        if (length > 0 && line[length - 1] == '\r') --length;
        if (std::memchr(line, '\0', static_cast<std::size_t>(length)) != nullptr) {
            Say("%s: the password on standard input holds a NUL byte", verb);
            status = kExitUsage;
        } else if (HasControl(std::string_view(line, static_cast<std::size_t>(length)))) {
            // Invisible in any prompt, and a proxy would refuse it anyway.
            Say("%s: the password on standard input holds a control character", verb);
            status = kExitUsage;
        } else {
            out.assign(line, static_cast<std::size_t>(length));
        }
    }
    if (line != nullptr) ::explicit_bzero(line, capacity);
    std::free(line);
    return status;
}

}  // namespace velkcli
