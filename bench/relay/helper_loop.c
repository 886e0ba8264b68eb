/* SPDX-License-Identifier: MIT */
/* helper_loop LINE COUNT COMMAND [ARG...]: starts COMMAND as the proxy starts
 * its external ACL helper, gives it LINE COUNT times, each after the answer
 * to the one before (as the proxy does without concurrency), and prints the
 * mean nanoseconds a decision, then the last answer.  The driver is C so
 * that the figure beside velkproxy_url_loop's holds the helper's time and
 * the pipe's, not a script's. */
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double Now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e9 + (double)t.tv_nsec;
}

int main(int argc, char **argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: helper_loop LINE COUNT COMMAND [ARG...]\n");
        return 2;
    }
    long count = strtol(argv[2], NULL, 10);
    if (count <= 0) {
        fprintf(stderr, "helper_loop: COUNT must be positive\n");
        return 2;
    }
    int to[2], from[2];
    if (pipe(to) != 0 || pipe(from) != 0) {
        perror("helper_loop: pipe");
        return 1;
    }
    pid_t pid = fork();
    if (pid < 0) {
        perror("helper_loop: fork");
        return 1;
    }
    if (pid == 0) {
        dup2(to[0], 0);
        dup2(from[1], 1);
        close(to[0]);
        close(to[1]);
        close(from[0]);
        close(from[1]);
        execvp(argv[3], argv + 3);
        perror("helper_loop: exec");
        _exit(127);
    }
    close(to[0]);
    close(from[1]);
    signal(SIGPIPE, SIG_IGN);
    size_t length = strlen(argv[1]);
    char *line = malloc(length + 2);
    if (line == NULL) return 1;
    memcpy(line, argv[1], length);
    line[length] = '\n';
    char answer[4096];
    size_t have = 0;
    double start = Now();
    for (long i = 0; i < count; ++i) {
        if (write(to[1], line, length + 1) != (ssize_t)(length + 1)) {
            perror("helper_loop: write");
            return 1;
        }
        /* One answer line; the helper sends nothing unasked. */
        have = 0;
        for (;;) {
            ssize_t n = read(from[0], answer + have, sizeof answer - 1 - have);
            if (n <= 0) {
                if (n < 0 && errno == EINTR) continue;
                fprintf(stderr, "helper_loop: the helper stopped\n");
                return 1;
            }
            have += (size_t)n;
            if (answer[have - 1] == '\n' || have == sizeof answer - 1) break;
        }
    }
    double elapsed = Now() - start;
    answer[have > 0 ? have - 1 : 0] = '\0';
    close(to[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    printf("%.1f\n%s\n", elapsed / (double)count, answer);
    free(line);
    return 0;
}
