# SPDX-License-Identifier: MIT
"""The decision handle from Python: each answer and each failure the
module's function's at the same moment, a change seen by the next call,
its release, and a child after fork."""

from __future__ import annotations

import gc
import os
import time
from collections.abc import Callable
from typing import Any

import pytest

import velkproxy
from conftest import ip, remove

PROXIED = "proxy_enabled=yes\nhttp_host=proxy.test\nhttp_port=3128\n"
# On the veth subnet: bypassed while the address is there.
ON_LINK = "192.0.2.20"
QUESTIONS = [
    ("url", f"http://{ON_LINK}/"),
    ("url", "http://203.0.113.7/"),
    ("url", "http://"),
    ("url", "not a url"),
    ("host", ON_LINK),
    ("host", "203.0.113.7"),
    ("host", ""),
    ("host", "a b"),
]


def outcome(ask: Callable[[], Any]) -> tuple[Any, ...]:
    try:
        return ("answer", ask())
    except velkproxy.VelkProxyError as error:
        return ("error", error.status, str(error))


def both(resolver: velkproxy.Resolver, kind: str, text: str) -> tuple[tuple[Any, ...], ...]:
    if kind == "url":
        return (outcome(lambda: resolver.proxy_url(text)),
                outcome(lambda: velkproxy.proxy_url(text)))
    return (outcome(lambda: resolver.needs_proxy(text)),
            outcome(lambda: velkproxy.needs_proxy(text)))


def agree(resolver: velkproxy.Resolver) -> list[tuple[Any, ...]]:
    answers = []
    for kind, text in QUESTIONS:
        handle, function = both(resolver, kind, text)
        assert handle == function, (kind, text)
        answers.append(handle)
    return answers


def settle() -> None:
    """File times behind the clock, so that the handle keeps what it read."""
    time.sleep(0.05)


def unreadable() -> None:
    remove("/etc/proxy.conf")
    remove("/tmp/velkproxy.conf")
    os.mkdir("/etc/proxy.conf")


@pytest.fixture
def address_removed(veth_subnet: str) -> Callable[[], None]:
    removed = []

    def remove_address() -> None:
        ip("addr", "del", veth_subnet, "dev", "vt0")
        removed.append(veth_subnet)

    yield remove_address
    for cidr in removed:
        ip("addr", "add", cidr, "dev", "vt0")


@pytest.mark.parametrize("change", ["rewritten", "off", "unreadable", "address"])
def test_a_change_between_two_calls_is_seen_by_the_second(
        conf, veth_subnet: str, address_removed, change: str) -> None:
    changes = {
        "rewritten": lambda: conf.write("proxy_enabled=yes\nhttp_host=other.test\nhttp_port=8080\n"),
        "off": lambda: conf.write("proxy_enabled=no\n"),
        "unreadable": unreadable,
        "address": address_removed,
    }
    conf.write(PROXIED)
    with velkproxy.Resolver() as resolver:
        agree(resolver)
        settle()
        before = agree(resolver)
        assert agree(resolver) == before
        changes[change]()
        after = agree(resolver)
    assert after != before
    if change == "unreadable":
        assert ("error", velkproxy.PROXY_ERR_CONF_UNREAD) in [a[:2] for a in after]


def test_failures_carry_the_librarys_status(conf) -> None:
    conf.write(PROXIED)
    with velkproxy.Resolver() as resolver:
        for ask, status in [
            (lambda: resolver.proxy_url("not a url"), velkproxy.PROXY_ERR_PARAM),
            (lambda: resolver.needs_proxy(""), velkproxy.PROXY_ERR_NO_HOST),
            (lambda: resolver.needs_proxy("a b"), velkproxy.PROXY_ERR_PARAM),
        ]:
            with pytest.raises(velkproxy.VelkProxyError) as raised:
                ask()
            assert raised.value.status == status
        with pytest.raises(TypeError):
            resolver.needs_proxy(b"203.0.113.7")  # type: ignore[arg-type]
        # The credential left out, as the function leaves it out.
        conf.write(PROXIED + "auth_enabled=yes\nproxy_user=u\nproxy_pwd=p\n")
        assert resolver.proxy_url("http://203.0.113.7/") == "http://u:p@proxy.test:3128"
        assert resolver.proxy_url("http://203.0.113.7/", with_credential=False) == (
            "http://proxy.test:3128")


def netlink_count() -> int:
    count = 0
    for fd in os.listdir("/proc/self/fd"):
        try:
            count += os.readlink(f"/proc/self/fd/{fd}").startswith("socket:")
        except OSError:
            pass
    return count


def test_closed_and_collected_handles_release_their_descriptors(conf, veth_subnet: str) -> None:
    conf.write(PROXIED)
    before = netlink_count()
    resolver = velkproxy.Resolver()
    assert resolver.needs_proxy(ON_LINK) is False
    assert netlink_count() == before + 1
    resolver.close()
    resolver.close()
    assert netlink_count() == before
    with pytest.raises(ValueError):
        resolver.proxy_url("http://203.0.113.7/")
    with pytest.raises(ValueError), resolver:
        pass
    collected = velkproxy.Resolver()
    collected.needs_proxy(ON_LINK)
    assert netlink_count() == before + 1
    del collected
    gc.collect()
    assert netlink_count() == before


def test_a_child_after_fork_sees_what_changed_since(conf, veth_subnet: str,
                                                    address_removed) -> None:
    conf.write(PROXIED)
    with velkproxy.Resolver() as resolver:
        settle()
        assert resolver.needs_proxy(ON_LINK) is False
        assert resolver.needs_proxy(ON_LINK) is False
        read, write = os.pipe()
        pid = os.fork()
        if pid == 0:
            os.close(read)
            answers = b""
            try:
                address_removed()
                answers = b"%d%d" % (resolver.needs_proxy(ON_LINK),
                                     velkproxy.needs_proxy(ON_LINK))
            finally:
                os.write(write, answers)
                os._exit(0)
        os.close(write)
        with os.fdopen(read, "rb") as pipe:
            child = pipe.read()
        assert os.waitpid(pid, 0)[1] == 0
        assert child == b"11"
        # The parent's handle hears the child's change as its own.
        assert resolver.needs_proxy(ON_LINK) is True
        ip("addr", "add", veth_subnet, "dev", "vt0")
        assert resolver.needs_proxy(ON_LINK) is False


def test_a_reader_that_leaves_the_group_is_answered_as_the_function(conf) -> None:
    if os.environ.get("VELKPROXY_TEST_USERNS"):
        pytest.skip("another user exists only for a sandbox of the real root")
    # A configuration that its group reads, beside an empty cache: the file
    # answers, for a reader of the group only.
    conf.write(PROXIED, 0o640)
    os.chown("/etc/proxy.conf", 0, 4242)
    with open("/tmp/velkproxy.conf", "w"):
        pass
    settle()
    pid = os.fork()
    if pid == 0:
        code = 9
        try:
            os.setgroups([4242])
            os.setegid(65534)
            os.seteuid(65534)
            with velkproxy.Resolver() as resolver:
                kept = [both(resolver, "url", "http://203.0.113.7/") for _ in range(3)]
                # The same user and group, without the readers' group.
                os.seteuid(0)
                os.setgroups([])
                os.seteuid(65534)
                handle, function = both(resolver, "url", "http://203.0.113.7/")
            proxied = ("answer", "http://proxy.test:3128")
            code = (0 if all(k == (proxied, proxied) for k in kept) and handle == function
                    and handle[:2] == ("error", velkproxy.PROXY_ERR_CONF_UNREAD) else 1)
        finally:
            os._exit(code)
    assert os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]) == 0
