// SPDX-License-Identifier: MIT
// check and refresh's warnings: the lines of a hand-edited configuration
// that the library reads otherwise than their author meant.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <sstream>
#include <string>

#include "command_fixture.h"
#include "velkproxy_key_table.h"

namespace cli_test {
namespace {

// One hand-written line and what check says of it ("" for nothing).
struct LineCase {
    std::string line;
    std::string said;
};

const LineCase kLines[] = {
    // Keys that differ from a known one by blanks or case.
    {" proxy_enabled=yes",
     "key ' proxy_enabled' holds a blank, so it is not proxy_enabled; the library reads it as a "
     "key of its own"},
    {"http_host = proxy.example",
     "key 'http_host ' holds a blank, so it is not http_host; the library reads it as a key of "
     "its own"},
    {"Proxy_Enabled=yes",
     "key 'Proxy_Enabled' differs in case from proxy_enabled; the library reads it as a key of "
     "its own"},
    {"\tHTTP_HOST=proxy.example",
     "key '\\tHTTP_HOST' holds a blank and differs in case from http_host; the library reads it "
     "as a key of its own"},
    {"proxy_ pwd=" + std::string(kPassword),
     "key 'proxy_ pwd' holds a blank, so it is not proxy_pwd; the library reads it as a key of "
     "its own"},
    // Switches that read as no.
    {"proxy_enabled=yes ", "proxy_enabled: 'yes ' holds a blank; the library reads it as no"},
    {"proxy_enabled= YES", "proxy_enabled: ' YES' holds a blank; the library reads it as no"},
    {"proxy_enabled=yes\r",
     "proxy_enabled: 'yes\\r' ends in a carriage return; the library reads it as no"},
    {"bypass_enabled=", "bypass_enabled: '' takes yes or no; the library reads it as no"},
    {"auth_enabled=on", "auth_enabled: 'on' takes yes or no; the library reads it as no"},
    // Values that set refuses, in set's words.
    {"http_port=31 28", "http_port: '31 28' is not a port number (1 to 65535)"},
    {"https_port=65536", "https_port: '65536' is not a port number (1 to 65535)"},
    {"http_host=a;b", "http_host: 'a;b' holds a character that no host name has"},
    {"http_host=http://proxy.example:3128",
     "http_host: 'http://proxy.example:3128' is a URL, not a host"},
    {"https_host=proxy.example:3128", "https_host: 'proxy.example:3128' holds a port"},
    {"proxy_user=al:ice", "proxy_user: 'al:ice' holds a colon"},
    {"no_proxy=.example.com,example.org:8080",
     "no_proxy: entry 'example.org:8080' holds a port, which no entry can have"},
    // A CR LF line end stays in a text; a password is never echoed.
    {"proxy_user=alice\r",
     "proxy_user: 'alice\\r' ends in a carriage return, which the library keeps"},
    {"proxy_pwd=" + std::string(kPassword) + "\r",
     "proxy_pwd: the value ends in a carriage return, which the library keeps"},
    // A known key without '=', and a NUL that ends the line's text.
    {"proxy_enabled yes", "proxy_enabled: the line has no '='; the library passes it over"},
    {"Proxy_Pwd: " + std::string(kPassword),
     "proxy_pwd: the line has no '='; the library passes it over"},
    {std::string("proxy_enabled=yes\0no", 20),
     "the line holds a NUL byte; the library reads it only up to there"},
    // Read as meant.
    {"proxy_enabled=YES", ""},
    {"proxy_enabled=No", ""},
    {"http_host=[2001:db8::1]", ""},
    {"http_host=", ""},
    {"http_port=", ""},
    {"no_proxy=.example.com, 10.0.0.0/8,::1", ""},
    {"proxy_pwd= " + std::string(kPassword) + " ", ""},
    {"# proxy_enabled=yes", ""},
    {"proxy_enabledx=yes", ""},
    {"unknown key=1", ""},
    {"=value", ""},
    {"", ""},
    {"words without an equals sign", ""},
};

TEST_F(Command, CheckReportsEachLineReadOtherwiseThanMeant) {
    // Each line after a clean one, so that it is line 2.
    for (const LineCase &c : kLines) {
        SCOPED_TRACE(c.line);
        Conf("unknown=1\n" + c.line + "\n");
        Result r = Cli({"check"});
        if (c.said.empty()) {
            EXPECT_EQ(r.out, "") << r;
            EXPECT_EQ(r.status, 0) << r;
        } else {
            EXPECT_EQ(r.out, "/etc/proxy.conf:2: " + c.said + "\n") << r;
            EXPECT_EQ(r.status, 1) << r;
        }
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.find(kPassword), std::string::npos) << r;
    }
}

TEST_F(Command, CheckNumbersEveryLineOfAFile) {
    const std::string lines[] = {
        "proxy_enabled=yes",       "http_host=old.example", " adv_enabled=yes", "",
        "http_host=proxy.example", "http_port=3128 ",       "https_port=x",  // last line: no LF
    };
    std::string file;
    for (const std::string &line : lines) file += line + "\n";
    file.pop_back();
    const Case rows[] = {
        {file,
         {},
         "",
         "/etc/proxy.conf:2: http_host: set again on line 5, and the library reads only the last\n"
         "/etc/proxy.conf:3: key ' adv_enabled' holds a blank, so it is not adv_enabled; the "
         "library reads it as a key of its own\n"
         "/etc/proxy.conf:6: http_port: '3128 ' is not a port number (1 to 65535)\n"
         "/etc/proxy.conf:7: https_port: 'x' is not a port number (1 to 65535)\n",
         1,
         ""},
        // Only the first line can begin with a byte order mark.
        {"\xef\xbb\xbfproxy_enabled=yes\n",
         {},
         "",
         "/etc/proxy.conf:1: the file begins with a byte order mark, which the library reads as "
         "part of the first key\n",
         1,
         ""},
        // An earlier line is passed over whatever its value; the last counts.
        {"proxy_enabled=maybe\nproxy_enabled=yes\nproxy_enabled=YES \n",
         {},
         "",
         "/etc/proxy.conf:1: proxy_enabled: set again on line 3, and the library reads only the "
         "last\n"
         "/etc/proxy.conf:2: proxy_enabled: set again on line 3, and the library reads only the "
         "last\n"
         "/etc/proxy.conf:3: proxy_enabled: 'YES ' holds a blank; the library reads it as no\n",
         1,
         ""},
        // What set writes is clean, and so are no file and an empty one.
        {kOn +
             "adv_enabled=no\nbypass_enabled=yes\nauth_enabled=yes\nproxy_user=alice\n"
             "proxy_pwd=" +
             kPassword + "\nhttps_host=fd00::3\nhttps_port=443\nother=kept\n",
         {},
         "",
         "",
         0,
         ""},
        {std::nullopt, {}, "", "", 0, ""},
        {"", {}, "", "", 0, ""},
    };
    ExpectCases("check", rows);
}

TEST_F(Command, CheckKnowsEveryKeyOfTheLibrarysTable) {
    // The keys that only the queries read among them.
    for (const velkproxy_key &row : velkproxy_keys) {
        std::string name = row.name, upper = name;
        for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        SCOPED_TRACE(name);
        Conf(name + " =x\n" + upper + "=x\n");
        Result r = Cli({"check"});
        EXPECT_EQ(r.out, "/etc/proxy.conf:1: key '" + name + " ' holds a blank, so it is not " +
                             name + "; the library reads it as a key of its own\n" +
                             "/etc/proxy.conf:2: key '" + upper + "' differs in case from " + name +
                             "; the library reads it as a key of its own\n")
            << r;
        EXPECT_EQ(r.status, 1) << r;
    }
}

TEST_F(Command, CheckSaysWhenTheFileCannotBeRead) {
    // A directory where the file should be.
    Conf(std::nullopt);
    ASSERT_EQ(::mkdir(kConf, 0755), 0);
    Result r = Cli({"check"});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "velkproxy: check: cannot read /etc/proxy.conf: not a regular file\n");
    sandbox::RemoveAll(kConf);
}

TEST_F(Command, RefreshWarnsOfTheLinesThatCheckReports) {
    const std::string file = "Proxy_Enabled=yes\nhttp_host=proxy.example\nhttp_port=3128\r\n";
    Conf(file);
    Result checked = Cli({"check"});
    ASSERT_EQ(checked.status, 1) << checked;
    Result r = Cli({"refresh"});
    // Warnings only: the cache is rebuilt and the status is refresh's own.
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, "");
    std::string warned;
    std::istringstream lines(checked.out);
    for (std::string line; std::getline(lines, line);)
        warned += "velkproxy: refresh: warning: " + line + "\n";
    EXPECT_EQ(r.err, warned);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r;
    EXPECT_EQ(sandbox::ReadFile(kCache).value_or("(missing)"), file);
}

}  // namespace
}  // namespace cli_test
