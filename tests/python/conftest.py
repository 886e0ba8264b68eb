# SPDX-License-Identifier: MIT
"""Fixtures of the Python binding's tests, which run inside the test sandbox
(velk-sandbox): /etc, /tmp and the network namespace are the test's own."""

from __future__ import annotations

import csv
import os
import pathlib
import subprocess
import time
from collections.abc import Iterator
from dataclasses import dataclass

import pytest

HOSTS_TABLE = pathlib.Path(__file__).resolve().parent.parent / "support" / "hosts.tsv"
CONF = "/etc/proxy.conf"
STORE_FILES = (CONF, "/etc/proxy.conf_NEW", "/tmp/velkproxy.conf", "/etc/proxy.conf.lock")
# The veth subnet that rows of the table of hosts sit on.
VETH_CIDR = "192.0.2.1/24"


def pytest_addoption(parser: pytest.Parser) -> None:
    parser.addoption("--cli", required=True, help="the built velkproxy command")
    parser.addoption("--build-dir", required=True, help="the CMake build directory")


def pytest_configure(config: pytest.Config) -> None:
    if os.environ.get("VELKPROXY_TEST_SANDBOX") is None:
        raise pytest.UsageError("the tests must run inside the test sandbox (velk-sandbox)")


@dataclass(frozen=True)
class HostRow:
    host: str
    address: str | None
    note: str

    def url(self, scheme: str) -> str:
        host = f"[{self.host}]" if ":" in self.host else self.host
        return f"{scheme}://{host}/"


def host_rows() -> list[HostRow]:
    with HOSTS_TABLE.open(newline="") as table:
        rows = list(csv.DictReader(table, delimiter="\t"))
    assert rows, f"{HOSTS_TABLE} holds no row"
    return [
        HostRow(r["host"], None if r["address"] == "-" else r["address"], r["note"]) for r in rows
    ]


def write(path: str, text: str, mode: int = 0o644) -> None:
    if os.path.lexists(path) and not os.path.isdir(path):
        os.unlink(path)
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, mode)
    with os.fdopen(fd, "w") as out:
        out.write(text)
    os.chmod(path, mode)


def remove(path: str) -> None:
    if os.path.isdir(path) and not os.path.islink(path):
        for entry in os.listdir(path):
            remove(os.path.join(path, entry))
        os.rmdir(path)
    elif os.path.lexists(path):
        os.unlink(path)


def ip(*args: str) -> None:
    subprocess.run(["ip", *args], check=True, capture_output=True, text=True)


def wait_running(name: str) -> None:
    """Waits until the kernel reports the interface running (carrier up)."""
    for _ in range(500):
        out = subprocess.run(
            ["ip", "-o", "link", "show", name], check=True, capture_output=True, text=True
        ).stdout
        flags = out.split("<", 1)[1].split(">", 1)[0].split(",")
        if "LOWER_UP" in flags and "NO-CARRIER" not in flags:
            return
        time.sleep(0.01)
    raise AssertionError(f"{name} never ran")


@pytest.fixture(autouse=True)
def store() -> Iterator[None]:
    """No configuration, no cache; names resolved from the table alone."""
    for path in STORE_FILES:
        remove(path)
    hosts = "".join(f"{r.address} {r.host}\n" for r in host_rows() if r.address is not None)
    write("/etc/hosts", hosts)
    write("/etc/nsswitch.conf", "hosts: files\n")
    yield
    for path in STORE_FILES:
        remove(path)


@pytest.fixture
def broken_listing() -> Iterator[None]:
    """Interfaces that cannot be listed: the VLAN module's entry becomes a
    regular file."""
    subprocess.run(["mount", "-t", "tmpfs", "tmpfs", "/sys/module"], check=True)
    try:
        open("/sys/module/8021q", "w").close()
        yield
    finally:
        subprocess.run(["umount", "/sys/module"], check=True)


@pytest.fixture(scope="session")
def veth_subnet() -> Iterator[str]:
    """A running veth pair with the table's veth subnet on one end."""
    ip("link", "add", "vt0", "type", "veth", "peer", "name", "vt1")
    ip("addr", "add", VETH_CIDR, "dev", "vt0")
    ip("link", "set", "vt0", "up")
    ip("link", "set", "vt1", "up")
    wait_running("vt0")
    yield VETH_CIDR
    ip("link", "del", "vt0")


@pytest.fixture
def conf() -> type:
    """Writes /etc/proxy.conf (and drops the cache, as an edit by hand
    followed by the cache's removal would)."""

    class Conf:
        @staticmethod
        def write(text: str, mode: int = 0o644) -> None:
            write(CONF, text, mode)
            remove("/tmp/velkproxy.conf")

        @staticmethod
        def read() -> str:
            return pathlib.Path(CONF).read_text()

    return Conf


@pytest.fixture(scope="session")
def cli(request: pytest.FixtureRequest) -> str:
    return str(request.config.getoption("--cli"))


@pytest.fixture(scope="session")
def build_dir(request: pytest.FixtureRequest) -> pathlib.Path:
    return pathlib.Path(request.config.getoption("--build-dir"))


def saved_lines(record_type: int, **values: str) -> str:
    """What a save of one record writes first (record_type -1 the policy,
    else its PROXY_TYPE_*): the record's keys in the key table's order, each
    with its value from ``values`` or its missing text, so that a new key
    changes no test's expected text."""
    from velkproxy import _keys

    rows = [row for row in _keys.KEYS if row[1] != "query" and row[3] == record_type]
    unknown = set(values) - {row[0] for row in rows}
    assert not unknown, f"not keys of record {record_type}: {sorted(unknown)}"
    return "".join(f"{row[0]}={values.get(row[0], row[4])}\n" for row in rows)


def first_difference(what: str, want: str, found: str) -> str:
    """"" when ``found`` is ``want``; else the first line where they part,
    by key and value."""
    if want == found:
        return ""
    w, f = want.splitlines(keepends=True), found.splitlines(keepends=True)
    i = 0
    while i < len(w) and i < len(f) and w[i] == f[i]:
        i += 1
    at = f"{what}, line {i + 1}: "
    if i == len(w):
        return at + f"expected the end, found {f[i]!r}"
    key, _, value = w[i].rstrip("\n").partition("=")
    if i == len(f):
        return at + f"{key}: expected {value!r}, found the end"
    found_key, _, found_value = f[i].rstrip("\n").partition("=")
    if found_key == key:
        return at + f"{key}: expected {value!r}, found {found_value!r}"
    return at + f"expected {w[i]!r}, found {f[i]!r}"
