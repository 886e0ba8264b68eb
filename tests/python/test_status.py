# SPDX-License-Identifier: MIT
"""The binding's statuses are the library's: its constants are the header's
defines, its messages VELKProxyStatusText's, and every failure raises with
the status that the same call of C sets."""

from __future__ import annotations

import ctypes
import os
import pathlib
import re
from collections.abc import Callable
from dataclasses import dataclass
from typing import Any

import pytest

import velkproxy
from conftest import CONF, remove

HEADER = pathlib.Path(__file__).resolve().parents[2] / "include" / "velkproxy.h"


@pytest.fixture(scope="module")
def c_lib() -> ctypes.CDLL:
    """The library as a C program calls it, beside the binding."""
    lib = ctypes.CDLL("libvelkproxy.so.4")
    cp, i, vp = ctypes.c_char_p, ctypes.c_int, ctypes.c_void_p
    for name, restype, argtypes in [
        ("VELKProxyStatusText", cp, [i]),
        ("VELKProxyLastStatus", i, []),
        ("VELKProxySettingInit", vp, []),
        ("VELKProxySettingFree", i, [vp]),
        ("VELKProxyInfoInit", vp, [i]),
        ("VELKProxyInfoFree", i, [vp]),
        ("VELKProxyGetAddrByUrl", i, [cp, cp, i]),
        ("VELKProxyGetProxyUrl", i, [cp, cp, i]),
        ("VELKProxyIsNeedProxy", i, [cp]),
        ("VELKProxyGetAuth", i, [cp, i]),
        ("VELKProxyKeysApply", i, [ctypes.POINTER(cp), ctypes.POINTER(cp), i]),
    ]:
        getattr(lib, name).restype = restype
        getattr(lib, name).argtypes = argtypes
    return lib


def test_the_constants_are_the_headers_defines() -> None:
    defines = re.findall(r"#define (PROXY_ERR_\w+) +(-?\d+)", HEADER.read_text())
    assert len(defines) > 10
    for name, code in defines:
        assert getattr(velkproxy, name, None) == int(code), name
        assert name in velkproxy.__all__, name


def test_the_messages_are_the_librarys(c_lib: ctypes.CDLL) -> None:
    for code in [*range(-2, 120), 2**31 - 1, -(2**31)]:
        assert velkproxy.strerror(code) == c_lib.VELKProxyStatusText(code).decode(), code


# The C side of each row: the call, then the thread's status.
def c_status(c_lib: ctypes.CDLL, call: Callable[[ctypes.CDLL], Any]) -> int:
    result = call(c_lib)
    status = int(c_lib.VELKProxyLastStatus())
    for free, init in (("VELKProxySettingFree", "SettingInit"), ("VELKProxyInfoFree", "InfoInit")):
        if isinstance(result, tuple) and result[0] == init and result[1]:
            getattr(c_lib, free)(result[1])
    return status


def c_url(function: str, url: str) -> Callable[[ctypes.CDLL], Any]:
    def call(lib: ctypes.CDLL) -> Any:
        buf = ctypes.create_string_buffer(256)
        return getattr(lib, function)(url.encode(), buf, 256)

    return call


def c_keys(pairs: dict[str, str]) -> Callable[[ctypes.CDLL], Any]:
    def call(lib: ctypes.CDLL) -> Any:
        keys = (ctypes.c_char_p * len(pairs))(*(k.encode() for k in pairs))
        values = (ctypes.c_char_p * len(pairs))(*(v.encode() for v in pairs.values()))
        return lib.VELKProxyKeysApply(keys, values, len(pairs))

    return call


def c_auth(lib: ctypes.CDLL) -> Any:
    buf = ctypes.create_string_buffer(256)
    return lib.VELKProxyGetAuth(buf, 256)


PROXIED = "proxy_enabled=yes\nhttp_host=proxy.test\nauth_enabled=yes\nproxy_user=u\n"


def a_directory() -> None:
    remove(CONF)
    os.mkdir(CONF)
    open(f"{CONF}/proxy.conf", "w").close()


def unreadable_for_others() -> None:
    with open(CONF, "w") as out:
        out.write(PROXIED)
    os.chmod(CONF, 0o600)
    remove("/tmp/velkproxy.conf")


def no_new_file() -> None:
    with open(CONF, "w") as out:
        out.write("proxy_enabled=no\n")
    # The save's temporary file cannot be made where a non-empty directory is.
    os.mkdir("/etc/proxy.conf_NEW")
    open("/etc/proxy.conf_NEW/x", "w").close()


def configured(text: str) -> Callable[[], None]:
    def write() -> None:
        with open(CONF, "w") as out:
            out.write(text)
        remove("/tmp/velkproxy.conf")

    return write


@dataclass(frozen=True)
class Row:
    name: str
    setup: Callable[[], None]
    python: Callable[[], Any]
    c: Callable[[ctypes.CDLL], Any]
    status: str
    as_nobody: bool = False
    listing_broken: bool = False


def setting_init(lib: ctypes.CDLL) -> Any:
    return ("SettingInit", lib.VELKProxySettingInit())


def info_init(kind: int) -> Callable[[ctypes.CDLL], Any]:
    return lambda lib: ("InfoInit", lib.VELKProxyInfoInit(kind))


ROWS = [
    *(Row(f"{name}, a directory for a configuration", a_directory, python, c,
          "PROXY_ERR_CONF_UNREAD") for name, python, c in [
        ("policy load", velkproxy.Setting.load, setting_init),
        ("server load", lambda: velkproxy.ServerInfo.load("https"), info_init(1)),
        ("proxy_for", lambda: velkproxy.proxy_for("http://203.0.113.7/"),
         c_url("VELKProxyGetAddrByUrl", "http://203.0.113.7/")),
        ("proxy_url", lambda: velkproxy.proxy_url("http://203.0.113.7/"),
         c_url("VELKProxyGetProxyUrl", "http://203.0.113.7/")),
        ("needs_proxy", lambda: velkproxy.needs_proxy("10.1.2.3"),
         lambda lib: lib.VELKProxyIsNeedProxy(b"10.1.2.3")),
        ("credential", velkproxy.credential, c_auth),
    ]),
    Row("policy load, a configuration that others may not read", unreadable_for_others,
        velkproxy.Setting.load, setting_init, "PROXY_ERR_CONF_UNREAD", as_nobody=True),
    Row("proxy_url, a configuration that others may not read", unreadable_for_others,
        lambda: velkproxy.proxy_url("http://203.0.113.7/"),
        c_url("VELKProxyGetProxyUrl", "http://203.0.113.7/"), "PROXY_ERR_CONF_UNREAD",
        as_nobody=True),
    Row("proxy_url of a URL without a host", configured(PROXIED),
        lambda: velkproxy.proxy_url("http:///"), c_url("VELKProxyGetProxyUrl", "http:///"),
        "PROXY_ERR_NO_HOST"),
    Row("proxy_for of a host that is no name", configured(PROXIED),
        lambda: velkproxy.proxy_for("http://a b/"), c_url("VELKProxyGetAddrByUrl", "http://a b/"),
        "PROXY_ERR_PARAM"),
    Row("proxy_url with a port that is no port", configured(PROXIED + "http_port=99999\n"),
        lambda: velkproxy.proxy_url("http://203.0.113.7/"),
        c_url("VELKProxyGetProxyUrl", "http://203.0.113.7/"), "PROXY_ERR_PARAM"),
    Row("needs_proxy of a host with a port", configured(PROXIED),
        lambda: velkproxy.needs_proxy("10.0.0.5:80"),
        lambda lib: lib.VELKProxyIsNeedProxy(b"10.0.0.5:80"), "PROXY_ERR_PARAM"),
    Row("proxy_for while the interfaces cannot be listed", configured(PROXIED),
        lambda: velkproxy.proxy_for("http://10.1.2.3/"),
        c_url("VELKProxyGetAddrByUrl", "http://10.1.2.3/"), "PROXY_ERR_INTERFACES",
        listing_broken=True),
    Row("server load of no type", configured(PROXIED), lambda: velkproxy.ServerInfo.load(2),
        info_init(2), "PROXY_ERR_PARAM"),
    Row("apply of a key that no record has", configured(PROXIED),
        lambda: velkproxy.apply({"no_such_key": "1"}), c_keys({"no_such_key": "1"}),
        "PROXY_ERR_PARAM"),
    Row("apply while the save cannot write", no_new_file,
        lambda: velkproxy.apply({"proxy_enabled": True, "http_host": "p.test"}),
        c_keys({"proxy_enabled": "yes", "http_host": "p.test"}), "PROXY_ERR_WRITE_DEVICE"),
    Row("policy save while the save cannot write", no_new_file,
        lambda: velkproxy.Setting(proxy_enabled=True).save(),
        c_keys({"proxy_enabled": "yes"}), "PROXY_ERR_WRITE_DEVICE"),
]


def statuses(row: Row, c_lib: ctypes.CDLL) -> tuple[int, int]:
    """(Python's status, C's) for the row's failure, each from a process of
    its own when it runs as another user."""
    def python() -> int:
        with pytest.raises(velkproxy.VelkProxyError) as raised:
            row.python()
        return raised.value.status

    def c() -> int:
        return c_status(c_lib, row.c)

    if not row.as_nobody:
        return python(), c()
    return as_nobody(python), as_nobody(c)


def as_nobody(ask: Callable[[], int]) -> int:
    pid = os.fork()
    if pid == 0:
        code = 255
        try:
            os.setgroups([])
            os.setresgid(65534, 65534, 65534)
            os.setresuid(65534, 65534, 65534)
            code = ask()
        finally:
            os._exit(code)
    return os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1])


@pytest.mark.parametrize("row", ROWS, ids=[row.name for row in ROWS])
def test_every_failure_has_the_status_of_c(row: Row, c_lib: ctypes.CDLL,
                                           request: pytest.FixtureRequest) -> None:
    if row.as_nobody and os.environ.get("VELKPROXY_TEST_USERNS"):
        pytest.skip("another user exists only for a sandbox of the real root")
    if row.listing_broken:
        request.getfixturevalue("broken_listing")
    row.setup()
    python, c = statuses(row, c_lib)
    assert (python, c) == (getattr(velkproxy, row.status), getattr(velkproxy, row.status))
