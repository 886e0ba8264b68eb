// SPDX-License-Identifier: MIT
// A thread cancelled while a query waits for a name server that never
// answers: the program lives on, and the thread ends as cancelled once the
// query has returned.
#include <pthread.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "dns_responder.h"
#include "fixture.h"
#include "velkproxy.h"

namespace {

class CancelTest : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        sandbox::WriteFile("/etc/hosts", "127.0.0.1 localhost\n", 0644);
        sandbox::WriteFile("/etc/nsswitch.conf", "hosts: files dns\n", 0644);
        sandbox::RemoveAll("/etc/resolv.conf");
        sandbox::WriteFile("/etc/resolv.conf",
                           "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n", 0644);
        WriteConf(
            "proxy_enabled=yes\nbypass_enabled=yes\nhttp_host=hp.example\n"
            "http_port=8080\n");
    }
};

using Query = void (*)();

// Runs `fn` in a forked child; its exit status, 128+N for signal N.
int InChild(const std::function<int()> &fn) {
    pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) ::_exit(fn());
    int status = sandbox::Wait(pid);
    return status < 0 ? -1 : sandbox::ExitCode(status);
}

void *RunQuery(void *arg) {
    reinterpret_cast<Query>(arg)();
    // Where the cancellation that waited for the query's end is acted on.
    pthread_testcancel();
    return nullptr;
}

TEST_F(CancelTest, CancelledQueryNeverAbortsTheProgram) {
    const struct {
        const char *name;
        Query query;
    } rows[] = {
        {"IsNeedProxy", [] { (void)VELKProxyIsNeedProxy("silent.test"); }},
        {"GetAddrByUrl",
         [] {
             char buf[256];
             (void)VELKProxyGetAddrByUrl("http://silent.test/", buf, sizeof buf);
         }},
        {"GetProxyUrl",
         [] {
             char buf[256];
             (void)VELKProxyGetProxyUrl("http://silent.test/", buf, sizeof buf);
         }},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // In a child: an abort there is an exit status here.  The name
        // server's thread starts in the child, so that no thread of ours is
        // copied in the middle of a lock by the fork.
        const int status = InChild([&] {
            dns::Responder server(dns::Reply::kDrop, {});
            if (!server.bound()) return 6;
            pthread_t thread;
            if (pthread_create(&thread, nullptr, RunQuery, reinterpret_cast<void *>(row.query)) !=
                0)
                return 2;
            // Long enough for the query to be waiting on the name server.
            ::usleep(300 * 1000);
            if (pthread_cancel(thread) != 0) return 3;
            void *result = nullptr;
            if (pthread_join(thread, &result) != 0) return 4;
            return result == PTHREAD_CANCELED ? 0 : 5;
        });
        EXPECT_EQ(status, 0) << "134 is an abort, 6 no name server";
    }
}

}  // namespace
