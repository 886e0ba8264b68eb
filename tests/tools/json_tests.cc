// SPDX-License-Identifier: MIT
// --json: each answer parsed by Debian's Python and turned back into the
// plain answer, which must be what the plain form prints.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_fixture.h"

namespace cli_test {
namespace {

// Python that reads the JSON answers on standard input and prints them in
// the plain form; it fails on anything that is not one object a line.
constexpr char kShowToPlain[] = R"(
import json, sys
lines = sys.stdin.read().splitlines()
assert len(lines) == 1, lines
for k, v in json.loads(lines[0]).items():
    assert isinstance(v, (bool, str)), (k, v)
    v = ('yes' if v else 'no') if isinstance(v, bool) else v
    sys.stdout.buffer.write((k + '=' + v + '\n').encode('utf-8', 'surrogateescape'))
)";

// Run as python3 -c, so sys.argv[1] and sys.argv[2] are the key of the question and the key of the
// answer, such as url and proxy. list(o) keeps the order of the keys, so a reordered object fails
// too. Exactly one of the answer and the error must be null; a null answer is printed as an empty
// line, so the plain form needs one line for each question even when it has no answer.
constexpr char kAnswersToPlain[] = R"(
import json, sys
question, answer = sys.argv[1], sys.argv[2]
for line in sys.stdin.read().splitlines():
    o = json.loads(line)
    assert list(o) == [question, answer, 'error'], o
    assert (o[answer] is None) != (o['error'] is None), o
    print(o[answer] or '')
)";

// print puts a single space between the fields, and a null address or netmask becomes "-", as in
// the plain listing.
constexpr char kInterfacesToPlain[] = R"(
import json, sys
for line in sys.stdin.read().splitlines():
    o = json.loads(line)
    assert isinstance(o['running'], bool), o
    print(o['name'], o['hwaddr'], o['address'] or '-', o['netmask'] or '-',
          'running' if o['running'] else 'not-running')
)";

// The plain answer that `script` makes of the JSON one.
Result ToPlain(const char *script, const std::string &json,
               const std::vector<std::string> &script_args = {}) {
    std::vector<std::string> argv = {"/usr/bin/python3", "-c", script};
    argv.insert(argv.end(), script_args.begin(), script_args.end());
    return runner::Run(argv, json);
}

// Runs `args` plainly and with `json_flag`, and compares the two.
void ExpectSameAnswers(const std::vector<std::string> &args, const char *script,
                       const std::vector<std::string> &script_args = {},
                       const std::string &input = "") {
    // --json goes straight after the subcommand, so args must not be empty: {"interfaces",
    // "--mode", "all"} becomes interfaces --json --mode all.
    std::vector<std::string> with_json = {args[0], "--json"};
    with_json.insert(with_json.end(), args.begin() + 1, args.end());
    std::vector<std::string> full = {VELKPROXY_CLI_PATH}, full_json = {VELKPROXY_CLI_PATH};
    full.insert(full.end(), args.begin(), args.end());
    full_json.insert(full_json.end(), with_json.begin(), with_json.end());
    Result plain = runner::Run(full, input);
    Result json = runner::Run(full_json, input);
    // The JSON form may change standard output alone: the exit status and the messages on standard
    // error must match the plain run, for failures as well.
    EXPECT_EQ(json.status, plain.status) << json;
    EXPECT_EQ(json.err, plain.err);
    // A failed assert in the script ends Python with a status other than 0, so a wrong shape is
    // reported before the texts are compared.
    Result back = ToPlain(script, json.out, script_args);
    EXPECT_EQ(back.status, 0) << back << "\n--- json\n" << json.out;
    EXPECT_EQ(back.out, plain.out) << "--- json\n" << json.out;
}

TEST_F(Command, ShowJsonIsThePlainAnswer) {
    // A quote, a backslash, a tab and a control byte all need escaping, as json.loads refuses raw
    // control characters in a string. The space after \x01 must stay: c, a and f are hex digits,
    // and the escape would swallow them.
    const std::string odd_user = "al\"ice\\ \t\x01 caf\xc3\xa9";
    const std::string configs[] = {
        "",
        kOn + "adv_enabled=yes\nhttps_host=[2001:db8::2]\nauth_enabled=yes\nproxy_pwd=" +
            kPassword + "\n",
        "proxy_user=" + odd_user + "\nhttp_port=\n",
    };
    for (const std::string &conf : configs) {
        SCOPED_TRACE(conf);
        Conf(conf);
        ExpectSameAnswers({"show"}, kShowToPlain);
        ExpectSameAnswers({"show", "--show-password"}, kShowToPlain);
        EXPECT_EQ(Cli({"show", "--json"}).out.find(kPassword), std::string::npos);
    }
    // Bytes that are not UTF-8 still give JSON that parses.
    Conf("proxy_user=a\xff\xc3(b\xed\xa0\x80\n");
    Result json = Cli({"show", "--json"});
    Result back =
        ToPlain("import json,sys; print(json.loads(sys.stdin.read())['proxy_user'])", json.out);
    EXPECT_EQ(back.status, 0) << back << json;
    // Each byte outside valid UTF-8 comes back as the code point of the same number: ff as U+00FF
    // (c3 bf), a0 as U+00A0 (c2 a0). The c3 is bad because "(" cannot continue it, and ed a0 80
    // because it would encode a surrogate.
    EXPECT_EQ(back.out, "a\xc3\xbf\xc3\x83(b\xc3\xad\xc2\xa0\xc2\x80\n");
}

TEST_F(Command, UrlAndHostJsonAreThePlainAnswers) {
    Conf(kOn + "adv_enabled=yes\nhttps_host=secure.example\n");
    const std::vector<std::string> urls = {"http://public.test/", "https://public.test/",
                                           "http://intranet.test/", "http://[fd00::1]:8080/",
                                           "http://"};
    std::vector<std::string> url_args = {"url"};
    url_args.insert(url_args.end(), urls.begin(), urls.end());
    ExpectSameAnswers(url_args, kAnswersToPlain, {"url", "proxy"});
    // The same questions again, now one a line on standard input instead of as arguments.
    std::string lines;
    for (const auto &u : urls) lines += u + "\n";
    ExpectSameAnswers({"url"}, kAnswersToPlain, {"url", "proxy"}, lines);
    ExpectSameAnswers({"host", "public.test", "10.1.2.3", "fd00::1", "", "ula.test"},
                      kAnswersToPlain, {"host", "decision"});
}

TEST_F(Command, InterfacesJsonIsThePlainAnswer) {
    ASSERT_NO_FATAL_FAILURE(BuildInterfaces());
    ExpectSameAnswers({"interfaces"}, kInterfacesToPlain);
    ExpectSameAnswers({"interfaces", "--mode", "all"}, kInterfacesToPlain);
    // Makes sure that at least one interface has no address; otherwise the comparisons above would
    // never try the null that turns into "-".
    EXPECT_EQ(Cli({"interfaces", "--json"}).out.find("\"address\":null") != std::string::npos,
              true);
}

}  // namespace
}  // namespace cli_test
