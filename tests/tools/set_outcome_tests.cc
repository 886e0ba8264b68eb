// SPDX-License-Identifier: MIT
// What a change would do and did: set --dry-run and --json, a set that
// finds every value as asked and writes nothing, show --file and
// get --password-matches, all against the file itself, not the cache.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "command_fixture.h"

namespace cli_test {
namespace {

// The file's bytes, inode and modification time: what a save changes.
using Stamp = std::optional<std::tuple<std::string, ino_t, long, long>>;

// A missing file gives an empty optional, so two stamps taken with no file are equal, and a run
// that creates the file makes them differ. The inode shows a save that renames a new file into
// place even when the bytes are the same, and the modification time shows a rewrite in place.
Stamp StampOf(const char *path) {
    struct stat st;
    if (::stat(path, &st) != 0) return std::nullopt;
    return std::make_tuple(sandbox::ReadFile(path).value_or(""), st.st_ino,
                           static_cast<long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec);
}

// The cache made from `cached`, then the file replaced by `file` in place,
// as an editor that keeps the cache's copy stale would leave them.
void HandEdited(const std::string &cached, const std::string &file) {
    // The order matters: the old cache goes before the refresh, so that the new one comes from
    // `cached`, and the second write comes after the refresh, so that the cache knows nothing of
    // `file`.
    sandbox::WriteFile(kConf, cached);
    sandbox::RemoveAll(kCache);
    // A failed assertion returns from this helper alone, with the file still holding `cached`; the
    // failure is recorded and the calling test goes on.
    ASSERT_EQ(runner::Run({VELKPROXY_CLI_PATH, "refresh"}).status, 0);
    sandbox::WriteFile(kConf, file);
}

// Every row runs three times on one file: a dry run, a real set with JSON, then a plain set. The
// dry run has to come first, as the real set needs the file still untouched to show its change.
TEST_F(Command, SetComparesWithTheFileAndWritesNothingWhenAllIsAsAsked) {
    const std::string pwd = std::string("proxy_pwd=") + kPassword + "\n";
    const struct {
        const char *name;
        // A row that sets this must set `file` too, since both are dereferenced together below.
        std::optional<std::string> cached;  // the cache's text when it is stale
        std::optional<std::string> file;    // nothing: no file
        std::vector<std::string> args;
        std::string input;
        // Without the final line feed, which the comparison adds. Its start also decides whether
        // the real set is expected to write.
        std::string json;
    } rows[] = {
        {"all as asked",
         {},
         kOn,
         {"proxy_enabled=yes", "http_port=3128"},
         "",
         R"({"changed":[],"unchanged":["proxy_enabled","http_port"]})"},
        {"the defaults of no file are written",
         {},
         {},
         {"http_port=80", "bypass_enabled=yes", "no_proxy="},
         "",
         R"({"changed":["http_port","bypass_enabled","no_proxy"],"unchanged":[]})"},
        {"the defaults written",
         {},
         "http_port=80\nbypass_enabled=yes\nno_proxy=\n",
         {"http_port=80", "bypass_enabled=yes", "no_proxy="},
         "",
         R"({"changed":[],"unchanged":["http_port","bypass_enabled","no_proxy"]})"},
        {"a switch in capitals reads as on",
         {},
         "proxy_enabled=YES\n",
         {"proxy_enabled=yes"},
         "",
         R"({"changed":[],"unchanged":["proxy_enabled"]})"},
        {"the last line counts",
         {},
         "http_port=1\nhttp_port=3128\n",
         {"http_port=3128"},
         "",
         R"({"changed":[],"unchanged":["http_port"]})"},
        {"a hand edit the cache missed",
         kOn,
         kOn + "http_port=80800\n",
         {"http_port=3128"},
         "",
         R"({"changed":["http_port"],"unchanged":[]})"},
        {"a key given twice takes its last value",
         {},
         kOn,
         {"http_port=1", "http_port=3128"},
         "",
         R"({"changed":[],"unchanged":["http_port"]})"},
        {"some changed",
         {},
         kOn,
         {"proxy_enabled=no", "http_host=proxy.example"},
         "",
         R"({"changed":["proxy_enabled"],"unchanged":["http_host"]})"},
        {"the same password",
         {},
         kOn + pwd,
         {"proxy_pwd=-"},
         std::string(kPassword) + "\n",
         R"({"changed":[],"unchanged":["proxy_pwd"]})"},
        {"another password",
         {},
         kOn + pwd,
         {"proxy_pwd=-"},
         "Other-Secret-7\n",
         R"({"changed":["proxy_pwd"],"unchanged":[]})"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        if (row.cached)
            HandEdited(*row.cached, *row.file);
        else
            Conf(row.file);
        // Taken once for both modes: the dry run must leave this stamp as it is, and the real set
        // is then measured against the same one.
        const Stamp before = StampOf(kConf);
        for (const char *mode : {"--dry-run", "--json"}) {
            SCOPED_TRACE(mode);
            // In the second mode the option stands twice, as in "set --json --json"; in the first,
            // it joins --dry-run.
            std::vector<std::string> args = {"set", mode, "--json"};
            args.insert(args.end(), row.args.begin(), row.args.end());
            Result r = Cli(args, row.input);
            EXPECT_EQ(r.status, 0) << r;
            EXPECT_EQ(r.out, row.json + "\n") << r;
            EXPECT_EQ(r.out.find(kPassword), std::string::npos);
            // The prefix ends with the closing bracket, so it matches an empty list only: a row
            // that begins {"changed":["http_port"] fails at the bracket and must have written the
            // file.
            if (std::string(mode) == "--dry-run" || row.json.rfind(R"({"changed":[])", 0) == 0)
                EXPECT_EQ(StampOf(kConf), before) << "written";
            else
                EXPECT_NE(StampOf(kConf), before) << "not written";
        }
        // Done once, it is as asked: a second set writes nothing and says so.
        const Stamp done = StampOf(kConf);
        std::vector<std::string> args = {"set"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        // The input is given again because each run reads its own. In the row with another
        // password, the JSON run has stored Other-Secret-7, so the same input now equals the
        // file's value.
        Result again = Cli(args, row.input);
        EXPECT_EQ(again.status, 0) << again;
        EXPECT_EQ(again.out, "nothing changed: every value is already as asked\n") << again;
        EXPECT_EQ(StampOf(kConf), done);
    }
}

TEST_F(Command, SetDryRunSaysEachOldAndNewValueAndNeverThePassword) {
    Conf(kOn + "proxy_pwd=" + kPassword + "\nother=1\n");
    const Stamp before = StampOf(kConf);
    Result r = Cli({"set", "--dry-run", "proxy_enabled=no", "https_host=secure.example",
                    "http_port=3128", "proxy_pwd=-"},
                   "Other-Secret-7\n");
    EXPECT_EQ(r.status, 0) << r;
    // Changed keys come first in the order given, and unchanged ones follow: http_port is the
    // third argument but the last line. A key that the file lacks, such as https_host, has '' as
    // its old value.
    EXPECT_EQ(r.out,
              "proxy_enabled: 'yes' -> 'no'\n"
              "https_host: '' -> 'secure.example'\n"
              "proxy_pwd: changed (not shown)\n"
              "http_port: unchanged\n")
        << r;
    // The old password comes from the file and the new one from standard input, so each is looked
    // for in both streams.
    EXPECT_EQ((r.out + r.err).find(kPassword), std::string::npos);
    EXPECT_EQ((r.out + r.err).find("Other-Secret-7"), std::string::npos);
    EXPECT_EQ(StampOf(kConf), before);
    // A refused value refuses the dry run as it refuses the set.
    r = Cli({"set", "--dry-run", "http_port=70000"});
    // 70000 is above the highest port, 65535. A refused value exits 2, while a configuration that
    // cannot be read exits 1, as the show test below expects.
    EXPECT_EQ(r.status, 2) << r;
    EXPECT_NE(r.err.find("nothing changed"), std::string::npos) << r;
}

TEST_F(Command, ShowFileReadsTheFileItselfNotTheCache) {
    // The port tells which source was read: 3128 comes from the cache, 80800 from the file. The
    // file's value is out of range for a port and is still shown as it stands.
    HandEdited(kOn, kOn + "http_port=80800\nproxy_pwd=" + kPassword + "\n");
    const struct {
        std::vector<std::string> args;
        // A part of the output, not all of it. The row with two lines also checks that an empty
        // https_host follows http_port directly.
        std::string has;
    } rows[] = {
        {{"show"}, "http_port=3128\n"},
        {{"show", "--file"}, "http_port=80800\nhttps_host=\n"},
        {{"show", "--file", "--json"}, R"("http_port":"80800")"},
        {{"show", "--file", "--json"}, R"("proxy_pwd":"********")"},
        {{"get", "--file", "http_port"}, "80800\n"},
        {{"show", "--file", "--show-password"}, std::string("proxy_pwd=") + kPassword + "\n"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(Joined(row.args));
        Result r = Cli(row.args);
        EXPECT_EQ(r.status, 0) << r;
        EXPECT_NE(r.out.find(row.has), std::string::npos) << r;
        // Only the last argument is looked at, so a row that shows the password must end with this
        // option.
        if (row.args.back() != "--show-password") {
            EXPECT_EQ(r.out.find(kPassword), std::string::npos) << r;
        }
    }
    // Not a regular file: refused, not read as empty.
    Conf(nullptr);
    // The configuration was removed just above, so the directory can take its path.
    ASSERT_EQ(::mkdir(kConf, 0755), 0);
    Result r = Cli({"show", "--file"});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << r;
    sandbox::RemoveAll(kConf);
}

// The answer is in the output, not the status: "no" exits 0 as "yes" does, and 2 is kept for wrong
// use or empty input. A line ending, LF or CRLF, is not part of the password, and one extra
// character makes it differ. With two proxy_pwd lines the last is compared.
TEST_F(Command, PasswordMatchesComparesWithoutShowing) {
    const std::string pwd = std::string("proxy_pwd=") + kPassword + "\n";
    const Case cases[] = {
        {kOn + pwd, {"--password-matches"}, std::string(kPassword) + "\n", "yes\n", 0, ""},
        {kOn + pwd, {"--password-matches"}, std::string(kPassword) + "\r\n", "yes\n", 0, ""},
        {kOn + pwd, {"--password-matches"}, "Zebra-Secret-4\n", "no\n", 0, ""},
        {kOn + pwd, {"--password-matches"}, std::string(kPassword) + "2\n", "no\n", 0, ""},
        {kOn + pwd + "proxy_pwd=later\n", {"--password-matches"}, "later\n", "yes\n", 0, ""},
        {kOn, {"--password-matches"}, "x\n", "no\n", 0, ""},
        {kOn + pwd, {"--password-matches"}, "", "", 2, "get:"},
        {kOn + pwd, {"--password-matches", "proxy_pwd"}, "x\n", "", 2, "takes no KEY"},
        {kOn, {}, "", "", 2, "get needs an argument"},
    };
    ExpectCases("get", cases);
    // A hand edit that the cache missed is what is compared.
    HandEdited(kOn + pwd, kOn + "proxy_pwd=edited\n");
    // The cache was made with the other password, so "yes" can come only from the file.
    Result r = Cli({"get", "--password-matches"}, "edited\n");
    EXPECT_EQ(r.out, "yes\n") << r;
}

}  // namespace
}  // namespace cli_test
