# SPDX-License-Identifier: MIT
"""The value rules as one table (tests/support/value_rules.tsv) run against
the binding's saves: what ``velkproxy set`` refuses, they refuse, with the
same words and nothing written; what it takes, they save."""

from __future__ import annotations

import pathlib
import subprocess
import sys
from dataclasses import dataclass

import pytest

import velkproxy

TABLE = pathlib.Path(__file__).resolve().parent.parent / "support" / "value_rules.tsv"
BEFORE = "proxy_enabled=no\nhttp_host=before.example\n"


@dataclass(frozen=True)
class Rule:
    key: str
    value: str
    words: str | None  # None: taken


def unescaped(text: str) -> str:
    out, escaped = [], False
    for c in text:
        if escaped:
            out.append({"t": "\t", "r": "\r", "n": "\n"}.get(c, c))
            escaped = False
        elif c == "\\":
            escaped = True
        else:
            out.append(c)
    return "".join(out)


def rules() -> list[Rule]:
    lines = [line for line in TABLE.read_text().splitlines() if not line.startswith("#")]
    out = []
    for line in lines[1:]:
        key, value, words = line.split("\t")
        out.append(Rule(key, unescaped(value), None if words == "-" else words))
    assert len(out) > 30
    return out


def record_of(rule: Rule) -> velkproxy.Setting | velkproxy.ServerInfo | None:
    """A record made by hand with the rule's value; None for a key that no
    record saves as text (the switches are bools, no_proxy is the queries')."""
    kind = rule.key.partition("_")[0]
    if kind in ("http", "https"):
        record = velkproxy.ServerInfo(kind)
        setattr(record, rule.key, rule.value)
        return record
    if rule.key in ("proxy_user", "proxy_pwd"):
        return velkproxy.Setting(**{rule.key: rule.value})
    return None


TEXT_RULES = [rule for rule in rules() if record_of(rule) is not None]


@pytest.mark.parametrize("rule", TEXT_RULES, ids=[f"{r.key}={r.value!r}" for r in TEXT_RULES])
def test_saves_take_and_refuse_as_set_does(conf, rule: Rule) -> None:
    conf.write(BEFORE)
    record = record_of(rule)
    assert record is not None
    if rule.words is None:
        record.save()
        assert f"\n{rule.key}={rule.value}\n" in "\n" + conf.read()
        return
    with pytest.raises(velkproxy.VelkProxyError) as raised:
        record.save()
    assert raised.value.what == rule.words
    assert raised.value.status == velkproxy.PROXY_ERR_PARAM
    assert conf.read() == BEFORE


def test_the_saves_words_are_those_of_the_command(conf, cli: str) -> None:
    """The binding's refusal and the command's, side by side for each row."""
    for rule in TEXT_RULES:
        if rule.words is None:
            continue
        conf.write(BEFORE)
        record = record_of(rule)
        assert record is not None
        with pytest.raises(velkproxy.VelkProxyError) as raised:
            record.save()
        run = subprocess.run([cli, "set", f"{rule.key}={rule.value}"], capture_output=True,
                             text=True)
        assert run.returncode == 2
        assert run.stderr.splitlines()[0] == f"velkproxy: set: {raised.value.what}"


def test_a_password_is_never_echoed(conf) -> None:
    conf.write(BEFORE)
    for secret in ("hunter2\nx", "hunter2\0x"):
        with pytest.raises(velkproxy.VelkProxyError) as raised:
            velkproxy.Setting(proxy_pwd=secret).save()
        assert "hunter2" not in str(raised.value) and "proxy_pwd" in str(raised.value)
    assert conf.read() == BEFORE


ROUTE = ("http_host", "https_host", "http_port", "https_port", "proxy_user", "proxy_pwd")
ROUTE_RULES = [rule for rule in rules() if rule.key in ROUTE and "\n" not in rule.value]
# Both proxies and the credential in use; the rule's line wins as the last.
ROUTE_BASE = ("proxy_enabled=yes\nadv_enabled=yes\nauth_enabled=yes\nhttp_host=proxy.example\n"
              "http_port=3128\nhttps_host=secure.example\nhttps_port=8443\nproxy_user=u\n"
              "proxy_pwd=p\n")
ROUTE_URL = "http://203.0.113.7/"
ROUTE_REFUSED = ("the proxy's host, port or user in /etc/proxy.conf is a value that set "
                 "refuses (velkproxy check names it)")


def module_and_command(cli: str) -> tuple[subprocess.CompletedProcess[str], ...]:
    """``python3 -m velkproxy`` and ``velkproxy url`` run for ROUTE_URL."""
    module = subprocess.run([sys.executable, "-m", "velkproxy", ROUTE_URL], capture_output=True,
                            text=True)
    command = subprocess.run([cli, "url", ROUTE_URL], capture_output=True, text=True)
    return module, command


def test_the_module_refuses_a_route_as_the_command_does(conf, cli: str) -> None:
    """A hand-edited value that set refuses: the module and ``velkproxy url``
    give the same empty line, words and exit status; a value it takes, the
    same route."""
    assert len(ROUTE_RULES) > 20
    for rule in ROUTE_RULES:
        conf.write(f"{ROUTE_BASE}{rule.key}={rule.value}\n")
        module, command = module_and_command(cli)
        assert (module.stdout, module.returncode, module.stderr) == (
            command.stdout, command.returncode, command.stderr), rule
        # The HTTPS proxy's values are in no route of an http URL.
        if rule.words is None or rule.key.startswith("https_"):
            assert module.returncode == 0 and module.stdout.startswith("http://"), rule
        else:
            assert (module.stdout, module.returncode) == ("\n", 1), rule
            assert module.stderr == f"velkproxy: {ROUTE_URL}: {ROUTE_REFUSED}\n", rule


# The module reads the values as a load reads them, as the command does: a
# switch in any case, the last line of a key, only the proxies in use.
LOADED = [
    ("proxy_enabled=yes\nhttp_host=proxy.example\nhttps_host=a;b\nhttps_port=x\n", 0),
    ("proxy_enabled=no\nhttp_host=a;b\n", 0),
    ("proxy_enabled=yes\nhttp_host=proxy.example\nproxy_user=al:ice\n", 0),
    ("proxy_enabled=yes\nadv_enabled=yes\nhttp_host=\nhttp_port=x\nhttps_host=s.example\n", 0),
    ("proxy_enabled=yes\nhttp_host=a;b\nhttp_host=proxy.example\n", 0),
    ("proxy_enabled=YES\nhttp_host=proxy.example\nhttp_host=a;b\n", 1),
    ("proxy_enabled=yes\nadv_enabled=Yes\nhttp_host=proxy.example\nhttps_host=a;b\n", 0),
    ("proxy_enabled=yes\nauth_enabled=yEs\nhttp_host=proxy.example\nproxy_user=al:ice\n", 1),
]


@pytest.mark.parametrize("text,status", LOADED)
def test_the_module_reads_the_values_as_a_load_does(conf, cli: str, text: str,
                                                    status: int) -> None:
    conf.write(text)
    module, command = module_and_command(cli)
    assert (module.stdout, module.returncode, module.stderr) == (
        command.stdout, command.returncode, command.stderr)
    assert module.returncode == status, module
