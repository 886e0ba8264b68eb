# SPDX-License-Identifier: MIT
"""The decision from Python: the same as the library's and the command's for
every host of the shared table, whole texts, failures raised exactly when the
library fails, and threads deciding at once."""

from __future__ import annotations

import concurrent.futures
import ctypes
import pickle
import subprocess
import sys
import urllib.parse

import pytest

import velkproxy
from conftest import host_rows, remove

# Each configuration of the agreement: the proxy on, with an HTTPS proxy of
# its own and a credential; bypass on and off.
AGREEMENT_CONFS = {
    "bypass": "proxy_enabled=yes\nadv_enabled=yes\nhttp_host=proxy.test\nhttp_port=3128\n"
    "https_host=fd00::3\nhttps_port=8443\nauth_enabled=yes\nproxy_user=u\nproxy_pwd=p\n",
    "no-bypass": "proxy_enabled=yes\nbypass_enabled=no\nhttp_host=10.9.9.9\nhttp_port=\n",
    # The administrator's list alone: a name by name, literals and a name by
    # network.
    "listed": "proxy_enabled=yes\nbypass_enabled=no\nhttp_host=10.9.9.9\nhttp_port=\n"
    "no_proxy=Public.Test, 11.1.2.0/24, 2001:db8::/32\n",
}


@pytest.fixture(scope="module")
def c_lib() -> ctypes.CDLL:
    """The library as a C program calls it, beside the binding."""
    lib = ctypes.CDLL("libvelkproxy.so.4")
    lib.VELKProxyIsNeedProxy.argtypes = [ctypes.c_char_p]
    lib.VELKProxyGetAddrByUrl.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int]
    return lib


def run_lines(command: list[str], urls: list[str]) -> tuple[list[str], int]:
    done = subprocess.run(command + urls, capture_output=True, text=True, timeout=120)
    return done.stdout.splitlines(), done.returncode


@pytest.mark.parametrize("name", sorted(AGREEMENT_CONFS))
def test_every_row_agrees_with_the_command(name: str, conf, cli: str, veth_subnet: str) -> None:
    conf.write(AGREEMENT_CONFS[name])
    urls = [row.url(scheme) for row in host_rows() for scheme in ("http", "https")]
    command, command_status = run_lines([cli, "url"], urls)
    module, module_status = run_lines([sys.executable, "-m", "velkproxy"], urls)
    assert len(command) == len(urls)
    assert list(zip(urls, module)) == list(zip(urls, command))
    assert module_status == command_status
    for url, line in zip(urls, command):
        if line == "":
            with pytest.raises(velkproxy.VelkProxyError):
                velkproxy.proxy_url(url, with_credential=False)
        else:
            assert (velkproxy.proxy_url(url, with_credential=False) or "direct://") == line
    if name == "bypass":
        assert {"direct://", "http://proxy.test:3128", "http://[fd00::3]:8443"} <= set(command)
    elif name == "listed":
        direct = {u.split("//")[1].strip("/[]") for u, line in zip(urls, command)
                  if line == "direct://"}
        assert direct == {"public.test", "11.1.2.3", "2001:db8::1", "global6.test"}
    else:
        assert set(command) == {"http://10.9.9.9:80"}


def test_the_module_reads_urls_from_standard_input(conf) -> None:
    conf.write("proxy_enabled=yes\nhttp_host=proxy.test\nhttp_port=3128\n")
    done = subprocess.run(
        [sys.executable, "-m", "velkproxy"],
        input="http://10.1.2.3/\r\n\nhttp://203.0.113.7/\n",
        capture_output=True,
        text=True,
        timeout=60,
    )
    assert (done.stdout, done.returncode) == ("direct://\nhttp://proxy.test:3128\n", 0)


def test_bypass_decision_follows_the_c_call(conf, c_lib: ctypes.CDLL, veth_subnet: str) -> None:
    conf.write("proxy_enabled=yes\nhttp_host=proxy.test\nhttp_port=3128\n")
    for row in host_rows():
        c_answer = c_lib.VELKProxyIsNeedProxy(row.host.encode())
        assert c_answer in (0, 1, -1)
        if c_answer < 0:
            with pytest.raises(velkproxy.VelkProxyError):
                velkproxy.needs_proxy(row.host)
        else:
            assert velkproxy.needs_proxy(row.host) is (c_answer == 1), row


UNDECIDABLE = ["", "unknown.invalid", "127.0.0.1", "10.1.2.3", "203.0.113.7"]


def check_follows(c_lib: ctypes.CDLL) -> list[int]:
    answers = []
    for host in UNDECIDABLE:
        c_answer = c_lib.VELKProxyIsNeedProxy(host.encode())
        buf = ctypes.create_string_buffer(256)
        c_url = c_lib.VELKProxyGetAddrByUrl(f"http://{host}/".encode(), buf, 256)
        if c_answer < 0:
            with pytest.raises(velkproxy.VelkProxyError):
                velkproxy.needs_proxy(host)
        else:
            assert velkproxy.needs_proxy(host) is (c_answer == 1)
        if c_url < 0:
            with pytest.raises(velkproxy.VelkProxyError):
                velkproxy.proxy_for(f"http://{host}/")
        else:
            expected = buf.value.decode() if c_url == 1 else None
            assert velkproxy.proxy_for(f"http://{host}/") == expected
        answers += [c_answer, c_url]
    return answers


@pytest.mark.parametrize("proxy", ["yes", "no"])
def test_failures_raise_exactly_when_the_library_fails(conf, c_lib, proxy: str) -> None:
    conf.write(f"proxy_enabled={proxy}\nbypass_enabled=yes\nhttp_host=proxy.test\n")
    answers = check_follows(c_lib)
    # An empty host cannot be decided while bypass is on, whatever the rest.
    assert -1 in answers
    with pytest.raises(velkproxy.VelkProxyError) as raised:
        velkproxy.needs_proxy("")
    assert (raised.value.status, str(raised.value)) == (
        velkproxy.PROXY_ERR_NO_HOST,
        "cannot decide '': it names no host: No host to decide on",
    )


def test_failures_raise_when_the_interfaces_cannot_be_listed(conf, c_lib, broken_listing) -> None:
    conf.write("proxy_enabled=yes\nhttp_host=proxy.test\n")
    # Every host whose decision needs the listing cannot be decided.
    assert -1 in check_follows(c_lib)
    for ask in (lambda: velkproxy.needs_proxy("10.1.2.3"), lambda: velkproxy.proxy_for("http://10.1.2.3/")):
        with pytest.raises(velkproxy.VelkProxyError) as raised:
            ask()
        assert raised.value.status == velkproxy.PROXY_ERR_INTERFACES
        assert str(raised.value).endswith(": The network interfaces cannot be listed")


def test_bypass_switch_off_decides_without_resolving(conf, c_lib) -> None:
    conf.write("proxy_enabled=yes\nbypass_enabled=no\nhttp_host=proxy.test\n")
    assert set(check_follows(c_lib)) == {1}


@pytest.mark.parametrize(
    "url", ["http://a\0b/", "https://10.1.2.3\0.example/", "", "http://"]
)
def test_urls_that_cannot_be_taken_apart_raise(conf, url: str) -> None:
    conf.write("proxy_enabled=yes\nhttp_host=proxy.test\n")
    with pytest.raises(velkproxy.VelkProxyError) as raised:
        velkproxy.proxy_for(url)
    assert raised.value.status in (velkproxy.PROXY_ERR_PARAM, velkproxy.PROXY_ERR_NO_HOST)
    assert str(raised.value).endswith(velkproxy.strerror(raised.value.status))
    # As a worker process hands it back.
    again = pickle.loads(pickle.dumps(raised.value))
    assert (str(again), again.status) == (str(raised.value), raised.value.status)


def test_long_texts_come_whole(conf) -> None:
    host = "proxy-" + "x" * 3000 + ".test"
    password = "p:w@/" * 2000
    conf.write(
        f"proxy_enabled=yes\nadv_enabled=yes\nhttps_host={host}\nhttps_port=\n"
        f"auth_enabled=yes\nproxy_user=user\nproxy_pwd={password}\n"
    )
    assert velkproxy.proxy_for("https://203.0.113.7/") == f"{host}:443"
    assert velkproxy.credential() == ("user", password)


def test_credential_only_when_proxy_and_authentication_are_on(conf) -> None:
    for proxy, auth, expected in [
        ("yes", "yes", ("ü", "")),
        ("yes", "no", None),
        ("no", "yes", None),
    ]:
        conf.write(f"proxy_enabled={proxy}\nauth_enabled={auth}\nproxy_user=ü\nproxy_pwd=\n")
        assert velkproxy.credential() == expected


def test_threads_decide_at_once(conf, veth_subnet: str) -> None:
    conf.write("proxy_enabled=yes\nhttp_host=proxy.test\nhttp_port=3128\n")
    urls = [row.url("http") for row in host_rows() if row.host != "unknown.invalid"]

    def answers() -> list[str | None]:
        return [velkproxy.proxy_for(url) for url in urls]

    alone = answers()
    assert None in alone and "proxy.test:3128" in alone
    with concurrent.futures.ThreadPoolExecutor(16) as pool:
        results = list(pool.map(lambda _: answers(), range(64)))
    assert all(result == alone for result in results)


def test_a_missing_configuration_is_no_failure(conf) -> None:
    remove("/etc/proxy.conf")
    assert velkproxy.proxy_for("http://203.0.113.7/") is None
    assert velkproxy.credential() is None
    assert velkproxy.needs_proxy("203.0.113.7") is True


@pytest.mark.parametrize("host,expected", [
    ("fd00::9", "http://[fd00::9]:3128"),
    ("fe80::1%eth0", "http://[fe80::1%25eth0]:3128"),
    ("proxy.test", "http://proxy.test:3128"),
])
def test_proxy_url_is_what_clients_take(conf, host: str, expected: str) -> None:
    conf.write(f"proxy_enabled=yes\nbypass_enabled=no\nhttp_host={host}\nhttp_port=3128\n"
               "auth_enabled=yes\nproxy_user=a@b\nproxy_pwd=p:ss w\n")
    with_credential = expected.replace("http://", "http://a%40b:p%3Ass%20w@")
    assert velkproxy.proxy_url("http://example.test/") == with_credential
    assert velkproxy.proxy_url("http://example.test/", with_credential=False) == expected
    # The handler and the session take the same text apart: its user back.
    assert urllib.parse.unquote(urllib.parse.urlsplit(with_credential).username or "") == "a@b"


@pytest.mark.parametrize("host", ["10.0.0.5:80", "proxy.test:3128", "[::1]:80", " ", "a b"])
def test_a_host_that_is_no_name_and_no_address_raises(conf, host: str) -> None:
    conf.write("proxy_enabled=yes\n")
    with pytest.raises(velkproxy.VelkProxyError) as raised:
        velkproxy.needs_proxy(host)
    assert raised.value.status == velkproxy.PROXY_ERR_PARAM


def test_a_bracketed_literal_is_that_literal(conf) -> None:
    conf.write("proxy_enabled=yes\n")
    assert velkproxy.needs_proxy("[::1]") is False
    assert velkproxy.needs_proxy("[2001:db8::1]") is True


def test_pydoc_names_every_public_class_and_exception() -> None:
    import pydoc

    text = pydoc.plain(pydoc.render_doc(velkproxy))
    for name in ("Resolver", "ServerInfo", "Setting", "VelkProxyError", "VelkProxyHandler",
                 "VelkProxySession"):
        assert f"class {name}(" in text, name
    for raised in ("VelkProxyError", "TypeError", "URLError", "ProxyError"):
        assert raised in (velkproxy.__doc__ or ""), raised
