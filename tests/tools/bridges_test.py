# SPDX-License-Identifier: MIT
"""The bridges of the proxy decision to programs that do not link the library,
against the library's own answer (velkproxy url) over the shared table of
hosts: the auto-config file of `velkproxy pac` evaluated by a real PAC engine
(pacparser), with and without the IPv6 extensions, and the answers of
`velkproxy apt-proxy`; and what each bridge does when it cannot decide.  Runs inside the test sandbox:
    velk-sandbox /usr/bin/python3 bridges_test.py VELKPROXY_COMMAND
"""

import csv
import os
import pathlib
import subprocess
import sys
import time
import unittest
import urllib.parse

import pacparser

TABLE = pathlib.Path(__file__).resolve().parent.parent / "support" / "hosts.tsv"
CLI = ""  # set from the command line
CONF = "/etc/proxy.conf"
CACHE = "/tmp/velkproxy.conf"
# The running veth subnet that rows of the table sit on.
VETH_CIDR = "192.0.2.1/24"

# Rows of the table hold one address per name; the case of a name with a
# public address first and a private one after it is added here.
EXTRA_HOSTS = [("mixed.test", "203.0.113.8"), ("mixed.test", "192.168.7.7")]

CONFS = {
    # An HTTPS proxy of its own, at an IPv6 address.
    "adv": "proxy_enabled=yes\nadv_enabled=yes\nhttp_host=proxy.test\nhttp_port=3128\n"
    "https_host=2001:db8::7\nhttps_port=8443\n",
    "http-only": "proxy_enabled=yes\nhttp_host=10.9.9.9\nhttp_port=8080\n",
    "no-bypass": "proxy_enabled=yes\nbypass_enabled=no\nhttp_host=proxy.test\nhttp_port=3128\n",
    "proxy-off": "proxy_enabled=no\nhttp_host=proxy.test\nhttp_port=3128\n",
}
# The administrator's list beside the automatic rules and alone: names by
# name (case, a trailing dot, a leading dot), literals and resolved names by
# network (an IPv4-mapped one too), and entries that match nothing.
LISTED = ("no_proxy= PUBLIC.test., .mixed.test,unknown.invalid, 11.1.2.0/24, 169.253.1.1,"
          "100.64.0.0/10, 203.0.113.7, 2001:db8::/32, 192.0.2.0/25, example.com:80, bad entry\n")
CONFS["listed"] = CONFS["http-only"] + LISTED
CONFS["listed-no-bypass"] = CONFS["no-bypass"] + LISTED

# What the file cannot say, by engine: without dnsResolveEx a name gives
# only its first IPv4 address, so a name of IPv6 addresses alone, or one
# whose private address is not its first IPv4 one, is sent to the proxy
# that the library bypasses.  Keyed by (engine, host); the library bypasses
# each of them (velkproxy(1) names them).
CANNOT = {
    ("plain", "ula.test"),
    ("plain", "mixed.test"),
}
# The same by configuration: a listed name is decided by name in both.
CANNOT_BY_CONF = {
    "adv": CANNOT,
    "http-only": CANNOT,
    "listed": {("plain", "ula.test"), ("plain", "global6.test")},
    "listed-no-bypass": {("plain", "global6.test")},
}


def table():
    with TABLE.open(newline="") as f:
        rows = list(csv.DictReader(f, delimiter="\t"))
    assert rows, f"{TABLE} holds no row"
    return [(r["host"], None if r["address"] == "-" else r["address"], r["note"]) for r in rows]


def hosts():
    seen = []
    for host, _, _ in table():
        if host not in seen:
            seen.append(host)
    return seen + sorted({h for h, _ in EXTRA_HOSTS})


# Each host in these URL forms; pacparser hands FindProxyForURL the host
# with the URL's port, as some callers do.
FORMS = [("http", ""), ("https", ""), ("http", ":8080")]


# What apt-proxy answers when it cannot decide: a proxy that cannot connect.
CLOSED = "http://127.0.0.1:9"


def sandbox_can_switch_users():
    return not os.environ.get("VELKPROXY_TEST_USERNS")


def faulty(fault):
    """The words before a command that run it with `fault` made real: its
    own /proc/PID/net (which /proc/net names) an empty directory, so that
    the interfaces cannot be listed.  exec keeps the shell's PID."""
    if fault != "no-device-list":
        return []
    os.makedirs("/tmp/no-net", exist_ok=True)
    return ["unshare", "--mount", "/bin/sh", "-c",
            'mount --bind /tmp/no-net /proc/$$/net && exec "$@"', "sh"]


def url(scheme, host, port=""):
    return f"{scheme}://[{host}]{port}/" if ":" in host else f"{scheme}://{host}{port}/"


def write(path, text, mode=0o644):
    if os.path.lexists(path):
        os.unlink(path)
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, mode)
    with os.fdopen(fd, "w") as out:
        out.write(text)


def set_conf(text):
    write(CONF, text)
    if os.path.lexists(CACHE):
        os.unlink(CACHE)


def run(*args, check=True):
    done = subprocess.run(list(args), capture_output=True, text=True, timeout=60)
    if check and done.returncode != 0:
        raise AssertionError(f"{args}: status {done.returncode}\n{done.stdout}{done.stderr}")
    return done


def veth_running(name, running):
    for _ in range(1000):
        flags = run("ip", "-o", "link", "show", name).stdout.split("<", 1)[1].split(">", 1)[0]
        up = "LOWER_UP" in flags.split(",") and "NO-CARRIER" not in flags.split(",")
        if up == running:
            return
        time.sleep(0.01)
    raise AssertionError(f"{name} never became {'running' if running else 'not running'}")


def library_answers(urls):
    """velkproxy url's answer per URL in PAC form; None where it cannot decide."""
    done = run(CLI, "url", *urls, check=False)
    lines = done.stdout.splitlines()
    assert len(lines) == len(urls), done
    answers = []
    for line in lines:
        if line == "direct://":
            answers.append("DIRECT")
        elif line.startswith("http://"):
            answers.append("PROXY " + line[len("http://"):])
        else:
            assert line == "", line
            answers.append(None)
    return answers


def pac_answers(pac, urls, engine):
    """FindProxyForURL's answer per URL, the host taken out of the URL by
    pacparser as its callers have it.  The plain engine is one without the
    IPv6 extensions, as most browsers are."""
    pacparser.init()
    try:
        pacparser.parse_pac_string(pac)
        if engine == "plain":
            pacparser.parse_pac_string("dnsResolveEx = undefined; isInNetEx = undefined;")
        return [pacparser.find_proxy(u) for u in urls]
    finally:
        pacparser.cleanup()


class Bridges(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        lines = [f"{a} {h}\n" for h, a, _ in table() if a is not None]
        lines += [f"{a} {h}\n" for h, a in EXTRA_HOSTS]
        write("/etc/hosts", "".join(lines))
        write("/etc/nsswitch.conf", "hosts: files\n")
        run("ip", "link", "add", "vt0", "type", "veth", "peer", "name", "vt1")
        run("ip", "addr", "add", VETH_CIDR, "dev", "vt0")
        run("ip", "link", "set", "vt0", "up")
        run("ip", "link", "set", "vt1", "up")
        veth_running("vt0", True)

    def agreement(self, conf_name):
        """(host, URL, library, engine, pac) for every row, URL form and engine."""
        set_conf(CONFS[conf_name])
        made = run(CLI, "pac")
        self.assertEqual(made.stderr, "")
        pac = made.stdout
        rows = []
        for scheme, port in FORMS:
            urls = [url(scheme, h, port) for h in hosts()]
            library = library_answers(urls)
            for engine in ("ex", "plain"):
                answers = pac_answers(pac, urls, engine)
                for host, u, lib, got in zip(hosts(), urls, library, answers):
                    rows.append((host, u, lib, engine, got))
        return rows

    def check_agreement(self, conf_name):
        rows = self.agreement(conf_name)
        for host, u, lib, engine, got in rows:
            with self.subTest(conf=conf_name, url=u, engine=engine):
                self.assertIsNotNone(lib, "the library cannot decide")
                if (engine, host) in CANNOT_BY_CONF.get(conf_name, ()):
                    self.assertEqual(lib, "DIRECT")
                    self.assertTrue(got.startswith("PROXY "), got)
                else:
                    self.assertEqual(got, lib)
        return rows

    def test_the_file_gives_the_library_answer_for_every_host(self):
        for name in CONFS:
            rows = self.check_agreement(name)
            answers = {lib for _, _, lib, _, _ in rows}
            if name == "adv":
                self.assertLessEqual(
                    {"DIRECT", "PROXY proxy.test:3128", "PROXY [2001:db8::7]:8443"}, answers)
            if name == "no-bypass":
                self.assertEqual(answers, {"PROXY proxy.test:3128"})
            if name == "proxy-off":
                self.assertEqual(answers, {"DIRECT"})
            if name == "listed-no-bypass":
                # The list alone sends these direct, and nothing else.
                direct = {h for h, _, lib, _, _ in rows if lib == "DIRECT"}
                self.assertEqual(direct, {
                    "public.test", "mixed.test", "unknown.invalid", "11.1.2.3", "169.253.1.1",
                    "100.64.0.1", "203.0.113.7", "::ffff:203.0.113.7", "2001:db8::1",
                    "global6.test", "192.0.2.77", "veth-peer.test"})

    def test_the_file_holds_the_subnets_running_when_it_is_made(self):
        set_conf(CONFS["http-only"])
        urls = [url("http", h) for h in ("192.0.2.77", "veth-peer.test")]
        self.assertEqual(pac_answers(run(CLI, "pac").stdout, urls, "ex"), ["DIRECT"] * 2)
        run("ip", "link", "set", "vt1", "down")
        try:
            veth_running("vt0", False)
            stale = run(CLI, "pac").stdout
            self.assertEqual(library_answers(urls), ["PROXY 10.9.9.9:8080"] * 2)
            self.assertEqual(pac_answers(stale, urls, "ex"), ["PROXY 10.9.9.9:8080"] * 2)
        finally:
            run("ip", "link", "set", "vt1", "up")
            veth_running("vt0", True)

    def test_a_proxy_text_that_would_change_the_result_is_refused(self):
        for host in ("proxy.test;DIRECT", "proxy test", 'a"b', "proxy.test\\"):
            with self.subTest(host=host):
                set_conf(f"proxy_enabled=yes\nhttp_host={host}\nhttp_port=3128\n")
                done = run(CLI, "pac", check=False)
                self.assertEqual((done.returncode, done.stdout), (1, ""))
                self.assertIn("velkproxy: pac:", done.stderr)

    def test_apt_proxy_answers_as_the_library_over_the_table(self):
        for name in CONFS:
            set_conf(CONFS[name])
            urls = [url(s, h) for s in ("http", "https") for h in hosts()]
            for u, lib in zip(urls, library_answers(urls)):
                with self.subTest(conf=name, url=u):
                    done = run(CLI, "apt-proxy", u, check=False)
                    expected = "DIRECT" if lib == "DIRECT" else "http://" + lib[len("PROXY "):]
                    self.assertEqual((done.returncode, done.stdout, done.stderr),
                                     (0, expected + "\n", ""))

    def test_apt_proxy_puts_the_credential_into_the_url_encoded(self):
        user, password = "ad min@corp", "p@ss:w/rd%#?x"
        set_conf("proxy_enabled=yes\nauth_enabled=yes\nhttp_host=proxy.test\nhttp_port=3128\n"
                 f"proxy_user={user}\nproxy_pwd={password}\n")
        done = run(CLI, "apt-proxy", "http://public.test/debian/dists/stable/InRelease")
        parsed = urllib.parse.urlsplit(done.stdout.rstrip("\n"))
        self.assertEqual((parsed.scheme, parsed.hostname, parsed.port), ("http", "proxy.test", 3128))
        self.assertEqual((urllib.parse.unquote(parsed.username),
                          urllib.parse.unquote(parsed.password)), (user, password))
        # Nothing of the credential is left for a URL reader to misread.
        self.assertNotRegex(done.stdout.split("@proxy.test")[0][len("http://"):], r"[@/#? ]")
        self.assertEqual(run(CLI, "apt-proxy", "http://10.1.2.3/").stdout, "DIRECT\n")

    def test_apt_proxy_answers_a_proxy_that_cannot_connect_when_it_cannot_decide(self):
        # apt uses an answer only with status 0 and fetches directly
        # otherwise, so what cannot be decided is answered with a proxy
        # where nothing listens.
        cases = [
            ("no host", CONFS["http-only"], "http:///dists/stable/InRelease", None),
            ("a proxy host that a URL cannot hold", CONFS["http-only"].replace("10.9.9.9", "a b"),
             "http://public.test/", None),
            ("interfaces that cannot be listed", CONFS["http-only"], "http://public.test/",
             "no-device-list"),
        ]
        for what, conf, u, fault in cases:
            with self.subTest(what):
                set_conf(conf)
                done = run(*faulty(fault), CLI, "apt-proxy", u, check=False)
                self.assertEqual((done.returncode, done.stdout), (0, CLOSED + "\n"))
                self.assertRegex(done.stderr, f"(?m)^velkproxy: apt-proxy: .*; answered {CLOSED} ")

    def test_apt_proxy_refuses_a_line_longer_than_apt_reads(self):
        # "http://u:" and "@proxy.test:3128" around the password: 25 bytes.
        for length, answer in ((486, None), (487, CLOSED + "\n")):
            with self.subTest(line=25 + length):
                set_conf("proxy_enabled=yes\nauth_enabled=yes\nhttp_host=proxy.test\n"
                         f"http_port=3128\nproxy_user=u\nproxy_pwd={'x' * length}\n")
                done = run(CLI, "apt-proxy", "http://public.test/")
                if answer is None:
                    self.assertEqual(len(done.stdout), 25 + length + 1)
                else:
                    self.assertEqual(done.stdout, answer)
                    self.assertIn("longer than the 511 bytes that apt reads", done.stderr)

    def test_the_other_bridges_emit_nothing_when_they_cannot_decide(self):
        # An unreadable configuration (as a user outside root and the group)
        # and interfaces that cannot be listed: no file, no variables, no
        # command run; apt-proxy answers the closed proxy.
        set_conf(CONFS["adv"])
        ran = "/tmp/exec-ran"
        bridges = [["pac"], ["env"], ["exec", "--", "/bin/sh", "-c", f": >{ran}"],
                   ["apt-proxy", "http://public.test/"]]
        faults = ["no-device-list"]
        if sandbox_can_switch_users():
            faults.append("unreadable")
        for fault in faults:
            for args in bridges:
                with self.subTest(fault=fault, bridge=args[0]):
                    if os.path.lexists(ran):
                        os.unlink(ran)
                    os.chmod(CONF, 0o600 if fault == "unreadable" else 0o644)
                    done = subprocess.run(
                        [*faulty(fault), CLI, *args], capture_output=True, text=True, timeout=60,
                        **({"user": 65534, "group": 65534, "extra_groups": []}
                           if fault == "unreadable" else {}))
                    if args[0] == "apt-proxy":
                        self.assertEqual((done.returncode, done.stdout), (0, CLOSED + "\n"))
                    else:
                        self.assertEqual((done.returncode, done.stdout), (1, ""))
                    self.assertFalse(os.path.lexists(ran), "exec ran its command")
                    self.assertRegex(done.stderr, f"(?m)^velkproxy: {args[0]}: ")
                    if fault == "unreadable":
                        self.assertIn("cannot read /etc/proxy.conf", done.stderr)
        os.chmod(CONF, 0o644)

    def test_wrong_usage_exits_two(self):
        for args in (["pac", "extra"], ["apt-proxy"], ["apt-proxy", "http://a/", "http://b/"],
                     ["pac", "--bogus"]):
            with self.subTest(args=args):
                done = run(CLI, *args, check=False)
                self.assertEqual((done.returncode, done.stdout), (2, ""))


def print_table():
    """The agreement of each client with the library for the main
    configuration, as the report gives it."""
    rows = Bridges().agreement("adv")
    by_url = {}
    for host, u, lib, engine, got in rows:
        by_url.setdefault(u, {"host": host, "lib": lib})[engine] = got
    print(f"{'URL':30} {'library':26} {'pac, dnsResolveEx':26} {'pac, dnsResolve':26} apt-proxy")
    agree = {"pac, dnsResolveEx": 0, "pac, dnsResolve": 0, "apt-proxy": 0}
    for u, r in by_url.items():
        done = run(CLI, "apt-proxy", u, check=False)
        apt = done.stdout.strip() or "(exit %d)" % done.returncode
        lib = r["lib"] or "(cannot decide)"
        same_apt = (r["lib"] is None and apt == CLOSED) or apt == (
            "DIRECT" if lib == "DIRECT" else "http://" + lib[len("PROXY "):])
        agree["pac, dnsResolveEx"] += r["ex"] == r["lib"]
        agree["pac, dnsResolve"] += r["plain"] == r["lib"]
        agree["apt-proxy"] += same_apt
        print(f"{u:30} {lib:26} {r['ex']:26} {r['plain']:26} {apt}")
    print(f"the same answer as the library, of {len(by_url)} URLs: {agree}")


if __name__ == "__main__":
    CLI = sys.argv[1]
    if len(sys.argv) > 2 and sys.argv[2] == "--table":
        Bridges.setUpClass()
        print_table()
    else:
        unittest.main(argv=[sys.argv[0], "-v"])
