# SPDX-License-Identifier: MIT
"""velkproxy.apply: keys of several records in one save, refusals in the
library's words with nothing written, and a reader that never sees two
configurations mixed while it switches proxies."""

from __future__ import annotations

import ctypes
import json
import mmap
import os
from collections.abc import Callable

import pytest

import velkproxy
from conftest import CONF

BASE = "proxy_enabled=yes\nbypass_enabled=no\nauth_enabled=yes\nkeep=1\n"
STATES = [
    {"http_host": "a.test", "http_port": "3128", "proxy_user": "ua", "proxy_pwd": "pa"},
    {"http_host": "b.test", "http_port": "8080", "proxy_user": "ub", "proxy_pwd": "pb"},
]
ROUTES = {"http://ua:pa@a.test:3128", "http://ub:pb@b.test:8080"}
URL = "http://203.0.113.7/"
SWITCHES = 40


def test_keys_of_several_records_in_one_save(conf) -> None:
    conf.write("http_host=old.test\nforeign=1\n")
    before = os.stat(CONF).st_ino
    velkproxy.apply({"https_host": "fd00::3", "proxy_enabled": True, "auth_enabled": "yes",
                     "proxy_user": "ops", "no_proxy": "corp.test"})
    assert os.stat(CONF).st_ino != before
    setting = velkproxy.Setting.load()
    assert (setting.proxy_enabled, setting.auth_enabled, setting.proxy_user) == (True, True, "ops")
    assert velkproxy.ServerInfo.load("https").host == "fd00::3"
    # Keys not given keep their values, and every other line stays.
    assert velkproxy.ServerInfo.load("http").host == "old.test"
    assert "foreign=1\n" in conf.read() and "no_proxy=corp.test\n" in conf.read()
    # Nothing to save: the file is not written again.
    after = os.stat(CONF).st_ino
    velkproxy.apply({})
    assert os.stat(CONF).st_ino == after


@pytest.mark.parametrize("mapping,words", [
    ({"http_host": "ok.test", "http_port": "80800"},
     "http_port: '80800' is not a port number (1 to 65535)"),
    ({"proxy_enabled": "YES"}, "proxy_enabled: 'YES' takes yes or no"),
    ({"proxy_user": "a:b", "http_host": "ok.test"}, "proxy_user: 'a:b' holds a colon"),
    ({"proxy_pwd": "s3cr\nproxy_enabled=yes"}, "the value of proxy_pwd holds a line feed"),
    ({"http_host": "ok.test", "no_such_key": "1"},
     "the configuration has no key 'no_such_key': Parameters incorrect"),
])
def test_a_refusal_writes_nothing(conf, mapping: dict[str, str], words: str) -> None:
    conf.write("http_host=kept.test\n")
    with pytest.raises(velkproxy.VelkProxyError) as raised:
        velkproxy.apply(mapping)
    assert raised.value.status == velkproxy.PROXY_ERR_PARAM
    assert str(raised.value).startswith(words)
    assert conf.read() == "http_host=kept.test\n"


@pytest.mark.parametrize("mapping", [{"http_port": 3128}, {"proxy_user": True}, {1: "x"}])
def test_a_value_of_another_type_raises_type_error(conf, mapping: dict) -> None:
    conf.write("http_host=kept.test\n")
    with pytest.raises(TypeError):
        velkproxy.apply(mapping)
    assert conf.read() == "http_host=kept.test\n"


def by_apply(state: dict[str, str], wait_for_reader: Callable[[], None]) -> None:
    velkproxy.apply(state)


def by_two_saves(state: dict[str, str], wait_for_reader: Callable[[], None]) -> None:
    """The way the binding had before: the server record, then the policy."""
    server = velkproxy.ServerInfo.load("http")
    server.host, server.port = state["http_host"], state["http_port"]
    server.save()
    # A read between the two saves, which a reader at any moment may make.
    wait_for_reader()
    setting = velkproxy.Setting.load()
    setting.proxy_user, setting.proxy_pwd = state["proxy_user"], state["proxy_pwd"]
    setting.save()


def poll_while(switch: Callable[[dict[str, str], Callable[[], None]], None]) -> dict:
    """A reader in another process asks for the route without pause while
    `switch` moves between the two states; after every step the writer
    waits for a read begun after it.  The reader's count of answers that
    are neither state, its first such answer and its count of reads."""
    shared = mmap.mmap(-1, 16)
    reads = ctypes.c_long.from_buffer(shared, 0)
    stop = ctypes.c_long.from_buffer(shared, 8)
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:
        status = 1
        try:
            os.close(read_end)
            result = {"mixed": 0, "first": None, "reads": 0}
            while not stop.value:
                try:
                    route = velkproxy.proxy_url(URL)
                except velkproxy.VelkProxyError as error:
                    route = f"raised: {error}"
                if route not in ROUTES:
                    result["mixed"] += 1
                    result["first"] = result["first"] or route
                result["reads"] += 1
                reads.value += 1
            os.write(write_end, json.dumps(result).encode())
            status = 0
        finally:
            os._exit(status)
    os.close(write_end)

    def wait_for_reader() -> None:
        seen = reads.value
        while reads.value < seen + 2:
            os.sched_yield()

    try:
        wait_for_reader()
        for i in range(SWITCHES):
            switch(STATES[(i + 1) % 2], wait_for_reader)
            wait_for_reader()
    finally:
        stop.value = 1
        with os.fdopen(read_end, "rb") as reader:
            text = reader.read()
        assert os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]) == 0
    return dict(json.loads(text))


def write_first_state(conf) -> None:
    conf.write(BASE + "".join(f"{k}={v}\n" for k, v in STATES[0].items()))
    assert velkproxy.proxy_url(URL) in ROUTES


def test_a_reader_never_sees_two_configurations_mixed(conf) -> None:
    write_first_state(conf)
    seen = poll_while(by_apply)
    assert seen["reads"] >= 2 * SWITCHES
    assert seen["mixed"] == 0, f"first mixed answer: {seen['first']}"
    assert "keep=1\n" in conf.read()


def test_two_saves_show_the_mix_that_the_reader_counts(conf) -> None:
    write_first_state(conf)
    seen = poll_while(by_two_saves)
    # B's host with A's user, or A's with B's, once a switch at least.
    assert seen["mixed"] >= SWITCHES, seen
    assert seen["first"] in {"http://ua:pa@b.test:8080", "http://ub:pb@a.test:3128"}, seen
