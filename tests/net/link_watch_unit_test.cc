// SPDX-License-Identifier: MIT
// The change watch against a simulated kernel: what each receive tells.
#include "net/link_watch.h"

#include <linux/rtnetlink.h>

#include <cerrno>
#include <vector>

#include <gtest/gtest.h>

#include "fake_kernel.h"

namespace {

TEST(LinkWatch, SaysChangedForEverythingButAnEmptyQueue) {
    const struct {
        const char *name;
        std::vector<int> announcements;
        bool changed;
        int opens;  // after the first look, which opens the watch
    } rows[] = {
        {"nothing", {}, false, 1},
        {"a message", {0}, true, 1},
        {"messages", {0, 0, 0}, true, 1},
        {"an overflow alone", {ENOBUFS}, true, 1},
        {"an interrupted receive", {EINTR}, false, 1},
        {"a closed socket", {EBADF}, true, 2},
        {"another error", {EIO}, true, 2},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        fake::Kernel kernel;
        velk::net::LinkWatch watch(kernel);
        EXPECT_TRUE(watch.Changed()) << "nothing was watched before";
        EXPECT_EQ(kernel.watchGroups,
                  unsigned{RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR});
        kernel.announcements = row.announcements;
        EXPECT_EQ(watch.Changed(), row.changed);
        EXPECT_TRUE(kernel.announcements.empty()) << "drained";
        EXPECT_EQ(kernel.watchOpens, row.opens);
        EXPECT_FALSE(watch.Changed());
        EXPECT_FALSE(kernel.badClose);
    }
}

TEST(LinkWatch, AWatchThatCannotOpenSaysChangedEachTime) {
    fake::Kernel kernel;
    kernel.watchFails = true;
    velk::net::LinkWatch watch(kernel);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(watch.Changed());
    kernel.watchFails = false;
    EXPECT_TRUE(watch.Changed());
    EXPECT_FALSE(watch.Changed());
}

}  // namespace
