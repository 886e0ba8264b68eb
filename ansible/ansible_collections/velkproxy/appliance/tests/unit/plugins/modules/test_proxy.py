# -*- coding: utf-8 -*-
# SPDX-License-Identifier: MIT
"""The modules run as Ansible runs them, on the test sandbox's own
/etc/proxy.conf (velk-sandbox), over the built binding and command."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import json
import os
import shutil
import subprocess

import pytest

from ansible.module_utils import basic
from ansible.module_utils.common.text.converters import to_bytes

from ansible_collections.velkproxy.appliance.plugins.module_utils import proxy_conf
from ansible_collections.velkproxy.appliance.plugins.modules import proxy, proxy_info

CONF = "/etc/proxy.conf"
CACHE = "/tmp/velkproxy.conf"
SECRET = "Unit-s3cret"


class Exit(Exception):
    pass


class Fail(Exception):
    pass


@pytest.fixture(autouse=True)
def clean(monkeypatch):
    if not os.environ.get("VELKPROXY_TEST_SANDBOX"):
        pytest.exit("the tests must run inside the test sandbox (velk-sandbox)", 2)

    def exit_json(self, **kwargs):
        raise Exit(kwargs)

    def fail_json(self, **kwargs):
        raise Fail(kwargs)

    monkeypatch.setattr(basic.AnsibleModule, "exit_json", exit_json)
    monkeypatch.setattr(basic.AnsibleModule, "fail_json", fail_json)
    for path in (CONF, CACHE):
        if os.path.isdir(path) and not os.path.islink(path):
            shutil.rmtree(path)
        elif os.path.lexists(path):
            os.unlink(path)
    yield


def run(module, args, check=False, diff=False):
    args = dict(args, _ansible_check_mode=check, _ansible_diff=diff)
    # Ansible's own way of giving a module its arguments in a unit test.
    arguments = to_bytes(json.dumps({"ANSIBLE_MODULE_ARGS": args}))
    basic._ANSIBLE_ARGS = arguments  # pylint: disable=protected-access
    try:
        module.main()
    except Exit as done:
        return False, done.args[0]
    except Fail as failed:
        return True, failed.args[0]
    raise AssertionError("the module neither exited nor failed")


def write(text, mode=0o644):
    with open(CONF, "w", encoding="utf-8") as f:
        f.write(text)
    os.chmod(CONF, mode)


def read():
    with open(CONF, encoding="utf-8") as f:
        return f.read()


def stamp():
    st = os.stat(CONF)
    return read(), st.st_ino, st.st_mtime_ns, st.st_mode


# initial file, options, the keys changed
CASES = [
    ("no file", None, {"enabled": True, "http_host": "p.example", "http_port": 3128},
     ["proxy_enabled", "http_host", "http_port"]),
    ("a default asked is written", None, {"http_port": "80", "bypass": True},
     ["bypass_enabled", "http_port"]),
    ("a default written", "http_port=80\nbypass_enabled=yes\n",
     {"http_port": "80", "bypass": True}, []),
    ("a switch in capitals", "proxy_enabled=YES\n", {"enabled": True}, []),
    ("the last line counts", "http_port=1\nhttp_port=3128\n", {"http_port": 3128}, []),
    ("a hand edit the cache missed", ("http_port=3128\n", "http_port=80800\n"),
     {"http_port": 3128}, ["http_port"]),
    ("a list joined", "no_proxy=.a,.b\n", {"no_proxy": [".a", ".b"]}, []),
    ("a list changed", "no_proxy=.a\n", {"no_proxy": [".a", ".b"]}, ["no_proxy"]),
    ("the password", "proxy_pwd=old\n", {"password": SECRET}, ["proxy_pwd"]),
    ("the same password", "proxy_pwd=%s\n" % SECRET, {"password": SECRET}, []),
]


@pytest.mark.parametrize("initial,args,changed", [c[1:] for c in CASES],
                         ids=[c[0] for c in CASES])
def test_check_mode_predicts_the_real_run(initial, args, changed):
    if initial is not None:
        # A pair: the text the cache was made from, then the file's hand edit.
        cached, initial = initial if isinstance(initial, tuple) else (initial, initial)
        write(cached)
        subprocess.run(["velkproxy", "refresh"], check=True, capture_output=True)
        write(initial)
    before = stamp() if initial is not None else None
    failed, predicted = run(proxy, args, check=True, diff=True)
    assert not failed, predicted
    assert (stamp() if initial is not None else os.path.exists(CONF)) == (before or False)
    failed, done = run(proxy, args, diff=True)
    assert not failed, done
    assert predicted["changed_keys"] == done["changed_keys"] == changed
    assert done["changed"] is bool(changed)
    assert SECRET not in json.dumps(done["diff"]) + json.dumps(predicted["diff"])
    if changed:
        assert os.path.exists(CONF)
        left = stamp()
        failed, again = run(proxy, args)
        assert not failed and again["changed"] is False and again["changed_keys"] == []
        assert stamp() == left
        # The library itself reads what was asked.
        shown = subprocess.run(["velkproxy", "show", "--json", "--show-password"],
                               check=True, capture_output=True, text=True).stdout
        for key in changed:
            assert key in done["diff"]["after"]
            assert key in json.loads(shown)
    elif initial is not None:
        assert stamp() == before


def test_diff_names_the_password_only_as_changed():
    write("proxy_pwd=old-one\nhttp_host=a.example\n")
    failed, done = run(proxy, {"password": SECRET, "http_host": "b.example"}, diff=True)
    assert not failed
    assert done["diff"]["before"] == "proxy_pwd=(hidden)\nhttp_host=a.example\n"
    assert done["diff"]["after"] == "proxy_pwd=(changed)\nhttp_host=b.example\n"
    assert "proxy_pwd=%s\n" % SECRET in read()


@pytest.mark.parametrize("args,words", [
    ({"http_port": 70000}, "http_port: '70000' is not a port number (1 to 65535)"),
    ({"user": "a:b", "http_host": "ok.example"}, "proxy_user: 'a:b' holds a colon"),
    ({"http_host": "bad host"}, None),
    ({"no_proxy": ["a.example:80"]}, None),
    ({"password": SECRET + "\nx"}, None),
])
def test_a_refused_value_changes_nothing_in_the_librarys_words(args, words):
    write("http_host=kept.example\n")
    before = stamp()
    key, value = next(iter(args.items()))
    file_key = {o: k for o, k, _, _ in proxy_conf.OPTIONS}[key]
    text = ",".join(value) if isinstance(value, list) else str(value)
    # The command's words are the library's value rules'.
    said = subprocess.run(["velkproxy", "set", "%s=%s" % (file_key, text)],
                          capture_output=True, text=True, check=False)
    assert said.returncode == 2
    library_words = said.stderr.split("set: ", 1)[1].splitlines()[0]
    if words is not None:
        assert library_words == words
    for check in (True, False):
        failed, result = run(proxy, args, check=check)
        assert failed and result["msg"] == library_words
        assert SECRET not in result["msg"]
    assert stamp() == before


def test_protect_makes_the_file_root_velkproxy_0640_once():
    if subprocess.run(["getent", "group", "velkproxy"], capture_output=True,
                      check=False).returncode != 0:
        subprocess.run(["groupadd", "--system", "velkproxy"], check=True)
    write("http_host=a.example\n", 0o644)
    failed, predicted = run(proxy, {"protect": True}, check=True)
    assert not failed and predicted["changed"] and predicted["protection_changed"]
    assert os.stat(CONF).st_mode & 0o777 == 0o644
    failed, done = run(proxy, {"protect": True, "password": SECRET})
    assert not failed and done["changed"] and done["protection_changed"]
    st = os.stat(CONF)
    assert (st.st_uid, st.st_mode & 0o7777) == (0, 0o640)
    assert st.st_gid == __import__("grp").getgrnam("velkproxy").gr_gid
    failed, again = run(proxy, {"protect": True, "password": SECRET})
    assert not failed and not again["changed"] and again["protected"]
    # A mode widened by hand is narrowed again.
    os.chmod(CONF, 0o644)
    failed, again = run(proxy, {"protect": True})
    assert not failed and again["changed"] and again["protection_changed"]


@pytest.mark.parametrize("make", [os.mkdir, os.mkfifo], ids=["directory", "fifo"])
def test_anything_but_a_file_fails_with_the_reason(make):
    make(CONF)
    for module, args in ((proxy, {"enabled": True}), (proxy_info, {})):
        failed, result = run(module, args)
        assert failed and result["msg"] == "cannot read %s: not a regular file" % CONF


def test_info_gives_the_configuration_without_the_password():
    write("proxy_enabled=yes\nhttp_host=p.example\nhttp_port=3128\nproxy_pwd=%s\n"
          "http_port =1\n" % SECRET)
    failed, info = run(proxy_info, {"urls": ["http://www.example.com/", "http://127.0.0.1/"]})
    assert not failed, info
    assert SECRET not in json.dumps(info)
    assert info["config"]["proxy_enabled"] is True
    assert info["config"]["http_port"] == "3128"
    assert info["config"]["password_set"] is True and "proxy_pwd" not in info["config"]
    assert info["protection"]["mode"] == "0644" and not info["protection"]["protected"]
    assert [f["line"] for f in info["findings"]] == [5]
    assert info["routes"] == {"http://www.example.com/": "http://p.example:3128",
                              "http://127.0.0.1/": "direct"}
