// SPDX-License-Identifier: MIT
// Mounts that a test makes in its own mount namespace, undone in reverse
// order when their owner goes (at the latest when the test ends).
#ifndef VELKPROXY_TESTS_MOUNTS_H
#define VELKPROXY_TESTS_MOUNTS_H

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// Keeps a list of the targets it has mounted, so that each entry stands for one mount still to
// undo. Bind and Tmpfs go through Mount, which adds an entry; Unmount takes one out early, and the
// destructor detaches what remains.
class Mounts {
public:
    Mounts() = default;
    // A copy would hold the same targets and detach them a second time, which could take off a
    // mount lying beneath.
    Mounts(const Mounts &) = delete;
    Mounts &operator=(const Mounts &) = delete;
    ~Mounts() {
        // Newest first, so that a mount made inside an earlier one goes before it; MNT_DETACH
        // works even while files there are open.
        for (auto it = targets_.rbegin(); it != targets_.rend(); ++it)
            ::umount2(it->c_str(), MNT_DETACH);
    }

    ::testing::AssertionResult Mount(const char *source, const std::string &target,
                                     const char *type, unsigned long flags = 0,
                                     const char *data = nullptr) {
        if (::mount(source, target.c_str(), type, flags, data) != 0)
            return ::testing::AssertionFailure()
                   << "mount on " << target << ": " << std::strerror(errno);
        // Recorded only once mounted, so a failed call leaves nothing to undo; a target mounted
        // twice is listed twice.
        targets_.push_back(target);
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult Bind(const std::string &source, const std::string &target) {
        return Mount(source.c_str(), target, nullptr, MS_BIND);
    }
    ::testing::AssertionResult Tmpfs(const std::string &target, const char *options = nullptr) {
        return Mount("tmpfs", target, "tmpfs", MS_NOSUID | MS_NODEV, options);
    }

    // Undoes the latest mount on `target` now.
    ::testing::AssertionResult Unmount(const std::string &target) {
        for (auto it = targets_.rbegin(); it != targets_.rend(); ++it)
            if (*it == target) {
                // A reverse iterator's base() is one past its element, hence the step: in {a, b,
                // a}, unmounting a erases index 2 and keeps index 0. The entry goes even if
                // umount2 then fails, so the destructor does not try it again.
                targets_.erase(std::next(it).base());
                if (::umount2(target.c_str(), MNT_DETACH) != 0)
                    return ::testing::AssertionFailure()
                           << "unmount " << target << ": " << std::strerror(errno);
                return ::testing::AssertionSuccess();
            }
        return ::testing::AssertionFailure() << "nothing mounted on " << target;
    }

private:
    std::vector<std::string> targets_;
};

#endif
