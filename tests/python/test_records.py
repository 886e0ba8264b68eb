# SPDX-License-Identifier: MIT
"""The records from Python: loads and saves that keep every other key, the
password out of repr, and a configuration that cannot be read raising
rather than giving the defaults."""

from __future__ import annotations

import os
from collections.abc import Callable

import pytest

import velkproxy
from conftest import CONF, first_difference, remove, saved_lines

FOREIGN = (
    "dns_server=10.0.0.53\n"
    "http_host=old.test\n"
    "a line without an equals sign\n"
    "ntp=pool=1\n"
    "proxy_pwd=old\n"
    "http_host=older.test\n"
    "zz_last=\n"
)


def test_policy_and_server_saves_keep_foreign_keys(conf) -> None:
    conf.write(FOREIGN)
    setting = velkproxy.Setting.load()
    assert setting == velkproxy.Setting(proxy_pwd="old")
    setting.proxy_enabled = True
    setting.auth_enabled = True
    setting.proxy_user = "ops"
    setting.proxy_pwd = "s3cr=t ü"
    setting.save()
    http = velkproxy.ServerInfo.load("http")
    assert (http.http_host, http.http_port) == ("older.test", "80")
    http.http_host, http.http_port = "proxy.test", "3128"
    http.save()
    https = velkproxy.ServerInfo.load(velkproxy.PROXY_TYPE_HTTPS)
    https.https_host = "fd00::3"
    https.save()

    assert conf.read() == (
        saved_lines(velkproxy.PROXY_TYPE_HTTPS, https_host="fd00::3")
        + saved_lines(velkproxy.PROXY_TYPE_HTTP, http_host="proxy.test", http_port="3128")
        + saved_lines(-1, proxy_user="ops", proxy_pwd="s3cr=t ü", proxy_enabled="yes",
                      auth_enabled="yes")
        + "dns_server=10.0.0.53\nntp=pool=1\nzz_last=\n"
    )
    assert velkproxy.Setting.load() == setting
    assert velkproxy.ServerInfo.load("http") == http
    assert velkproxy.ServerInfo.load("https") == https
    assert velkproxy.proxy_for("https://203.0.113.7/") == "proxy.test:3128"
    assert velkproxy.credential() == ("ops", "s3cr=t ü")


def test_texts_that_are_not_utf8_round_trip(conf) -> None:
    with open(CONF, "wb") as out:
        out.write(b"proxy_user=caf\xe9\nhttp_host=h\xff.test\n")
    setting = velkproxy.Setting.load()
    setting.save()
    velkproxy.ServerInfo.load("http").save()
    with open(CONF, "rb") as saved:
        lines = saved.read().split(b"\n")
    assert b"proxy_user=caf\xe9" in lines and b"http_host=h\xff.test" in lines


@pytest.mark.parametrize(
    "change",
    [
        lambda: velkproxy.Setting(proxy_pwd="a\nproxy_enabled=yes").save(),
        lambda: velkproxy.Setting(proxy_user="a\0b").save(),
        lambda: velkproxy.ServerInfo("http", "h\n", "80").save(),
        lambda: velkproxy.ServerInfo("ftp", "h", "80").save(),
        lambda: velkproxy.ServerInfo.load("socks"),
        lambda: velkproxy.ServerInfo.load(2),
    ],
)
def test_refused_changes_raise_and_change_nothing(conf, change: Callable[[], None]) -> None:
    conf.write("proxy_enabled=no\nhttp_host=kept.test\n")
    with pytest.raises(velkproxy.VelkProxyError) as raised:
        change()
    assert raised.value.status == velkproxy.PROXY_ERR_PARAM
    assert conf.read() == "proxy_enabled=no\nhttp_host=kept.test\n"


def test_keys_of_the_other_kind_are_absent() -> None:
    https = velkproxy.ServerInfo("https", "h", "1")
    with pytest.raises(AttributeError):
        https.http_host
    with pytest.raises(AttributeError):
        https.http_port = "2"
    assert (https.https_host, https.https_port) == ("h", "1")


def test_repr_never_shows_the_password(conf) -> None:
    conf.write("proxy_user=ops\nproxy_pwd=hunter2-password\n")
    setting = velkproxy.Setting.load()
    assert setting.proxy_pwd == "hunter2-password"
    for text in (repr(setting), str(setting), repr([setting]), f"{setting}"):
        assert "hunter2" not in text and "ops" in text


def test_a_failed_save_raises(conf) -> None:
    conf.write("proxy_enabled=no\n")
    # The save's temporary file cannot be made where a non-empty directory is.
    os.mkdir("/etc/proxy.conf_NEW")
    open("/etc/proxy.conf_NEW/x", "w").close()
    with pytest.raises(velkproxy.VelkProxyError) as raised:
        velkproxy.Setting(proxy_enabled=True).save()
    assert raised.value.status == velkproxy.PROXY_ERR_WRITE_DEVICE
    assert conf.read() == "proxy_enabled=no\n"


def all_reads() -> list[Callable[[], object]]:
    return [
        velkproxy.Setting.load,
        lambda: velkproxy.ServerInfo.load("http"),
        lambda: velkproxy.ServerInfo.load("https"),
        lambda: velkproxy.proxy_for("http://203.0.113.7/"),
        lambda: velkproxy.proxy_for("http://10.1.2.3/"),
        lambda: velkproxy.proxy_for("http://unknown.invalid/"),
        lambda: velkproxy.needs_proxy("10.1.2.3"),
        velkproxy.credential,
    ]


def test_a_configuration_that_is_a_directory_raises(conf) -> None:
    remove(CONF)
    os.mkdir(CONF)
    open(f"{CONF}/proxy.conf", "w").close()
    for read in all_reads():
        with pytest.raises(velkproxy.VelkProxyError) as raised:
            read()
        assert raised.value.status == velkproxy.PROXY_ERR_CONF_UNREAD
        # As velkproxy says it.
        assert str(raised.value) == f"cannot read the configuration {CONF}: not a regular file"


def test_a_configuration_that_the_caller_may_not_read_raises(conf) -> None:
    if os.environ.get("VELKPROXY_TEST_USERNS"):
        pytest.skip("another user exists only for a sandbox of the real root")
    conf.write("proxy_enabled=yes\nhttp_host=proxy.test\nauth_enabled=yes\n", 0o600)
    # Each read in a child of its own, as an unprivileged user.
    for read in all_reads():
        pid = os.fork()
        if pid == 0:
            try:
                os.setgroups([])
                os.setresgid(65534, 65534, 65534)
                os.setresuid(65534, 65534, 65534)
                try:
                    read()
                    os._exit(1)
                except velkproxy.VelkProxyError as error:
                    said = str(error) == f"cannot read the configuration {CONF}: Permission denied"
                    os._exit(0 if error.status == velkproxy.PROXY_ERR_CONF_UNREAD and said else 2)
            finally:
                os._exit(3)
        _, status = os.waitpid(pid, 0)
        assert os.waitstatus_to_exitcode(status) == 0
    # Root reads it, so the cache exists now and stays unreadable for others.
    assert velkproxy.proxy_for("http://203.0.113.7/") == "proxy.test:80"


@pytest.mark.parametrize("text", ["", "no key here\n", "foreign=1\n"])
def test_an_empty_configuration_gives_the_defaults(conf, text: str) -> None:
    conf.write(text)
    assert velkproxy.Setting.load() == velkproxy.Setting()
    assert velkproxy.ServerInfo.load("https") == velkproxy.ServerInfo("https", "", "443")
    assert velkproxy.proxy_for("http://203.0.113.7/") is None
    assert velkproxy.credential() is None


def test_concurrent_saves_of_different_keys_keep_every_change(conf) -> None:
    """Six processes load the policy, change one attribute each and save at
    the same moment, round after round: only the changed attribute is
    written, so none undoes another's change."""
    names = ("proxy_user", "proxy_pwd", "proxy_enabled", "adv_enabled", "bypass_enabled",
             "auth_enabled")
    first_lost = ""  # the first round's text where it parts from the expected one
    for round_ in range(20):
        on = round_ % 2 == 0
        start = "no" if on else "yes"
        conf.write("".join(f"{n}={'x' if i < 2 else start}\n" for i, n in enumerate(names))
                   + "keep=1\n")
        read_end, write_end = os.pipe()
        pids = []
        for i, name in enumerate(names):
            pid = os.fork()
            if pid == 0:
                status = 1
                try:
                    os.close(write_end)
                    setting = velkproxy.Setting.load()
                    os.read(read_end, 1)  # all loaded, then all save together
                    setattr(setting, name, f"r{round_}" if i < 2 else on)
                    setting.save()
                    status = 0
                finally:
                    os._exit(status)
            pids.append(pid)
        os.close(read_end)
        os.close(write_end)
        for pid in pids:
            assert os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]) == 0
        want = "yes" if on else "no"
        expected = saved_lines(-1, proxy_user=f"r{round_}", proxy_pwd=f"r{round_}",
                               **{name: want for name in names[2:]}) + "keep=1\n"
        first_lost = first_lost or first_difference(f"round {round_}, {CONF}", expected,
                                                    conf.read())
    assert first_lost == ""


def test_saving_an_unchanged_loaded_record_writes_nothing(conf) -> None:
    conf.write("proxy_user=u\nother=1\n")
    before = os.stat(CONF).st_ino
    velkproxy.Setting.load().save()
    velkproxy.ServerInfo.load("https").save()
    assert os.stat(CONF).st_ino == before
    assert conf.read() == "proxy_user=u\nother=1\n"
    # A record made by hand writes every key.
    velkproxy.ServerInfo("https", "h", "8443").save()
    assert conf.read() == "https_host=h\nhttps_port=8443\nproxy_user=u\nother=1\n"
