// SPDX-License-Identifier: MIT
// Saves, keyed updates and refreshes with each of their file system calls
// failing in turn (a failing disk, a full one, a quota, a signal): the
// configuration is the old text or the new one, whole, with its mode, owner
// and access list; a reported success is never lost and a failure is never
// reported as success; the first read afterwards agrees with the file; and
// nothing is left behind but the library's own names.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "failing_calls.h"
#include "save_support.h"
#include "velkproxy.h"

namespace {

constexpr char kPassword[] = "pw-not-for-the-log";
constexpr char kAccessList[] = "system.posix_acl_access";
const std::string kOld =
    std::string("proxy_user=old\nproxy_pwd=") + kPassword + "\nhttp_host=old.example\nforeign=1\n";
// What a hand edit leaves before a refresh.
const std::string kEdited = std::string("proxy_user=edited\nproxy_pwd=") + kPassword +
                            "\nhttp_host=edited.example\nforeign=2\n";

std::string ValueOf(const std::string &text, const std::string &key) {
    std::string found;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        if (line.compare(0, key.size() + 1, key + "=") == 0) found = line.substr(key.size() + 1);
        at = end + 1;
    }
    return found;
}

std::set<std::string> Entries(const char *dir) {
    std::set<std::string> out;
    DIR *d = ::opendir(dir);
    if (d == nullptr) return out;
    while (struct dirent *e = ::readdir(d)) out.insert(e->d_name);
    ::closedir(d);
    return out;
}

std::string AccessListBytes(const char *path) {
    char buf[1024];
    ssize_t n = ::getxattr(path, kAccessList, buf, sizeof buf);
    return n < 0 ? std::string() : std::string(buf, static_cast<size_t>(n));
}

const char *ErrorName(int error) {
    switch (error) {
        case EIO:
            return "EIO";
        case ENOSPC:
            return "ENOSPC";
        case EDQUOT:
            return "EDQUOT";
        case EINTR:
            return "EINTR";
    }
    return "?";
}

struct Operation {
    const char *name;
    // Log lines that this operation may send, "file:number" prefixes.
    std::vector<std::string> lines;
    // The refresh-failure line, which must follow a save whose new file is
    // in place but whose refresh failed.
    std::string refresh_line;
    bool is_refresh;
};

class SaveCalls : public SaveTest {
protected:
    struct Outcome {
        int result = 0;
        std::string conf;
    };

    void SetUp() override {
        SaveTest::SetUp();
        root_ = sandbox::CanSwitchUsers();
        if (root_) {
            WriteConf(kOld, 0640);
            const std::string command = "setfacl -m u:" + std::to_string(sandbox::kOtherUid) +
                                        ":r " + kConf + " 2>/etc/acl.err";
            ASSERT_EQ(std::system(command.c_str()), 0) << Bytes("/etc/acl.err");
            acl_ = AccessListBytes(kConf);
            ASSERT_FALSE(acl_.empty());
            ::unlink("/etc/acl.err");
        }
    }

    // The configuration as each run finds it: the old text, its owner, mode
    // and access list, and a cache of it that readers trust.
    void Prepare(bool edit_after_cache) {
        for (const char *path : {kConf, kConfNew, kCache, kLock}) sandbox::RemoveAll(path);
        WriteConf(kOld, 0640);
        if (root_) {
            ASSERT_EQ(::chown(kConf, 0, sandbox::kOtherGid), 0);
            ASSERT_EQ(::setxattr(kConf, kAccessList, acl_.data(), acl_.size(), 0), 0);
        }
        ASSERT_EQ(::stat(kConf, &before_), 0);
        ConfListFree(ConfFile2List(kConf));
        ASSERT_TRUE(sandbox::Exists(kCache));
        if (edit_after_cache) {
            // In place, as an editor that keeps the inode does.
            FILE *f = std::fopen(kConf, "w");
            ASSERT_NE(f, nullptr);
            std::fputs(kEdited.c_str(), f);
            std::fclose(f);
        }
        etc_ = Entries("/etc");
        tmp_ = Entries("/tmp");
        LogMessages();
    }

    // The properties every run must keep, whatever call failed.
    std::string Check(const Operation &op, const Outcome &out, const std::string &fresh) {
        const std::string expected_new = op.is_refresh ? kEdited : fresh;
        const std::string old = op.is_refresh ? kEdited : kOld;
        const std::string conf = Bytes(kConf);
        EXPECT_TRUE(conf == old || conf == expected_new) << "a cut or foreign text:\n" << conf;
        struct stat st {};
        EXPECT_EQ(::stat(kConf, &st), 0);
        EXPECT_EQ(st.st_mode & 07777, before_.st_mode & 07777);
        EXPECT_EQ(st.st_uid, before_.st_uid);
        EXPECT_EQ(st.st_gid, before_.st_gid);
        if (root_) {
            EXPECT_EQ(AccessListBytes(kConf), acl_);
        }
        const auto lines = LogMessages();
        ExpectNoPassword(lines, kPassword);
        for (const auto &line : lines) {
            bool known = false;
            for (const auto &prefix : op.lines) known |= line.rfind(prefix, 0) == 0;
            EXPECT_TRUE(known) << "a log line of no step of this operation: " << line;
        }
        bool refresh_logged = false;
        for (const auto &line : lines) refresh_logged |= line.rfind(op.refresh_line, 0) == 0;
        std::string what;
        if (op.is_refresh) {
            what = out.result == 0 ? "0" : "-1";
        } else {
            // Truthful: success means the new text stands; the old text
            // means failure, and never the refresh's line, which would say
            // the file was replaced.
            if (out.result == 0) {
                EXPECT_EQ(conf, expected_new) << "a reported save was lost";
            }
            if (conf == old) {
                EXPECT_EQ(out.result, -1) << "a save that changed nothing reported success";
                EXPECT_FALSE(refresh_logged);
                what = "old, -1";
            } else {
                if (out.result != 0) {
                    EXPECT_TRUE(refresh_logged) << "a failure without its line";
                }
                what = out.result == 0 ? "new, 0" : "new, -1 + refresh line";
            }
        }
        if (!lines.empty() && op.is_refresh) what += " + log line";

        // The first read agrees with the file, and leaves a cache that does.
        Setting policy(VELKProxySettingInit());
        Info server(VELKProxyInfoInit(PROXY_TYPE_HTTP));
        EXPECT_TRUE(policy && server);
        if (policy && server) {
            EXPECT_EQ(std::string(policy->szUser), ValueOf(conf, "proxy_user"))
                << "the first read gave an older configuration";
            EXPECT_EQ(std::string(server->szHost), ValueOf(conf, "http_host"));
        }
        struct stat cache {};
        if (::lstat(kCache, &cache) == 0 && (cache.st_mode & S_ISVTX) == 0) {
            EXPECT_EQ(Bytes(kCache), conf) << "a trusted cache of another text";
        }
        if (op.is_refresh && out.result == 0) {
            EXPECT_EQ(Bytes(kCache), conf);
        }
        LogMessages();

        // Nothing left but the library's own names.
        for (const auto &name : Entries("/etc"))
            if (!etc_.count(name) && name != "proxy.conf_NEW" && name != "proxy.conf.lock")
                ADD_FAILURE() << "left in /etc: " << name;
        for (const auto &name : Entries("/tmp"))
            if (!tmp_.count(name) && name != "velkproxy.conf")
                ADD_FAILURE() << "left in /tmp: " << name;
        return what;
    }

    bool root_ = false;
    std::string acl_;
    struct stat before_ {};
    std::set<std::string> etc_, tmp_;
};

const char *kInfoLines[] = {"proxy_info_apply.cc:", "proxy_internal_lib_conf.cc:"};

TEST_F(SaveCalls, EveryFailingCallLeavesAWholeFileAndATruthfulAnswer) {
    Setting setting = HandMadeSetting("u1", kPassword, {1, 0, 1, 1});
    Info info = HandMadeInfo("h1.example", "8080");
    const char *keys[] = {"http_host", "proxy_user"};
    const char *values[] = {"k.example", "keyed"};
    const struct {
        Operation op;
        std::function<int()> call;
    } rows[] = {
        {{"policy save",
          {"proxy_setting_apply.cc:", "proxy_internal_lib_conf.cc:"},
          "proxy_setting_apply.cc:73 ",
          false},
         [&] { return VELKProxySettingApply(setting.get()); }},
        {{"server save", {kInfoLines[0], kInfoLines[1]}, "proxy_info_apply.cc:70 ", false},
         [&] { return VELKProxyInfoApply(PROXY_TYPE_HTTP, info.get()); }},
        {{"keyed update",
          {"proxy_setting_apply.cc:", "proxy_internal_lib_conf.cc:"},
          "proxy_setting_apply.cc:73 ",
          false},
         [&] { return VELKProxyKeysApply(keys, values, 2); }},
        {{"refresh", {"proxy_internal_lib_conf.cc:"}, "", true},
         [&] { return ConfCacheUpdate() == PROXY_ERR_NONE ? 0 : -1; }},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.op.name);
        // One clean run: its calls, and the text it writes.
        Prepare(row.op.is_refresh);
        failing_calls::FailAt(0, EIO);
        const int clean = row.call();
        const std::vector<std::string> calls = failing_calls::Disarm();
        ASSERT_EQ(clean, 0);
        const std::string fresh = Bytes(row.op.is_refresh ? kCache : kConf);
        Check(row.op, {clean, Bytes(kConf)}, fresh);
        ASSERT_FALSE(calls.empty());

        // Step (call) by outcome, for each error.
        std::map<std::string, std::map<std::string, std::set<std::string>>> table;
        for (int error : {EIO, ENOSPC, EDQUOT, EINTR}) {
            for (long n = 1;; ++n) {
                SCOPED_TRACE(std::string(ErrorName(error)) + " at call " + std::to_string(n));
                Prepare(row.op.is_refresh);
                Outcome out;
                failing_calls::FailAt(n, error);
                out.result = row.call();
                const std::vector<std::string> made = failing_calls::Disarm();
                if (static_cast<long>(made.size()) < n) break;
                const std::string what = Check(row.op, out, fresh);
                table[std::to_string(n) + " " + made[static_cast<size_t>(n - 1)]][ErrorName(error)]
                    .insert(what);
                ASSERT_LT(n, 1000) << "no end to the calls";
            }
        }
        for (const auto &[step, by_error] : table) {
            std::string line = "[  table   ] " + std::string(row.op.name) + " | " + step;
            for (const auto &[error, outcomes] : by_error) {
                line += " | " + error + ":";
                for (const auto &o : outcomes) line += " " + o;
            }
            std::printf("%s\n", line.c_str());
        }
    }
}

}  // namespace
