# SPDX-License-Identifier: MIT
"""``python3 -m velkproxy`` against ``velkproxy url``: the same answer and
the same exit status for every URL of one table, hostless ones included,
with the proxy on and off, bypass on and off, and interfaces that cannot be
listed."""

from __future__ import annotations

import subprocess
import sys

import pytest

from conftest import CONF, host_rows, remove

PROXIES = "http_host=proxy.test\nhttp_port=3128\nadv_enabled=yes\nhttps_host=fd00::3\nhttps_port=8443\n"
CONFS = {
    "on": "proxy_enabled=yes\n" + PROXIES,
    "on-no-bypass": "proxy_enabled=yes\nbypass_enabled=no\n" + PROXIES,
    "off": "proxy_enabled=no\n" + PROXIES,
    "off-no-bypass": "proxy_enabled=no\nbypass_enabled=no\n" + PROXIES,
    # A separate HTTPS proxy without a host: https URLs go direct.
    "on-no-https-host": "proxy_enabled=yes\nadv_enabled=yes\nhttp_host=proxy.test\n",
    "none": None,
}

# URLs without a host, with an odd one, or no URL at all, beside the table's.
ODD_URLS = [
    "http:///",
    "http://",
    "https://",
    "HTTPS:///path",
    "ftp://",
    "",
    " ",
    "http://:3128/",
    "10.1.2.3",
    "public.test:80",
    "http://user@public.test/",
    "http://public.test?q",
    "gopher://public.test/",
    "http://[::1]:80/",
    "HTTP://10.1.2.3/",
]


def urls() -> list[str]:
    return [row.url(scheme) for row in host_rows() for scheme in ("http", "https")] + ODD_URLS


def answers(command: list[str], args: list[str], text: str | None = None) -> tuple[list[str], int]:
    done = subprocess.run(
        command + args, input=text, capture_output=True, text=True, timeout=120
    )
    return done.stdout.splitlines(), done.returncode


def write_conf(conf, name: str) -> None:
    text = CONFS[name]
    if text is None:
        remove(CONF)
        remove("/tmp/velkproxy.conf")
    else:
        conf.write(text)


def compare(cli: str, table: list[str]) -> list[str]:
    command, command_status = answers([cli, "url"], table)
    module, module_status = answers([sys.executable, "-m", "velkproxy"], table)
    assert len(command) == len(table)
    assert list(zip(table, module)) == list(zip(table, command))
    assert module_status == command_status
    # Each odd URL alone, for its own exit status.
    for url in ODD_URLS:
        alone = answers([cli, "url"], [url])
        assert answers([sys.executable, "-m", "velkproxy"], [url]) == alone, url
    return command


@pytest.mark.parametrize("name", sorted(CONFS))
def test_the_module_answers_every_url_as_the_command(
    name: str, conf, cli: str, veth_subnet: str
) -> None:
    write_conf(conf, name)
    command = compare(cli, urls())
    if name.startswith("off") or name == "none":
        # No proxy named: direct, whatever the host, hostless ones among them.
        assert set(command) == {"direct://"}
    elif name == "on":
        assert {"", "direct://", "http://proxy.test:3128", "http://[fd00::3]:8443"} <= set(command)
    elif name == "on-no-bypass":
        assert set(command) == {"http://proxy.test:3128", "http://[fd00::3]:8443"}
    else:
        assert {"", "direct://", "http://proxy.test:80"} <= set(command)
        assert "http://[fd00::3]:8443" not in command


@pytest.mark.parametrize("name", ["on", "off"])
def test_the_module_fails_as_the_command_when_interfaces_cannot_be_listed(
    name: str, conf, cli: str, broken_listing
) -> None:
    write_conf(conf, name)
    command = compare(cli, urls())
    # With the proxy on no host that needs the listing is decided (a name
    # that does not resolve needs none); off, it is not asked.
    if name == "on":
        assert "" in command and "direct://" not in command
    else:
        assert set(command) == {"direct://"}


def test_the_module_reads_standard_input_as_the_command(conf, cli: str) -> None:
    write_conf(conf, "on-no-https-host")
    text = "".join(url + "\r\n" for url in urls())
    command = answers([cli, "url"], [], text)
    assert answers([sys.executable, "-m", "velkproxy"], [], text) == command
    # The empty line is skipped.
    assert len(command[0]) == len(urls()) - 1
