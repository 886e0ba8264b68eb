# -*- coding: utf-8 -*-
# SPDX-License-Identifier: MIT
"""The configuration as its file holds it, and its changes, for the modules.

The file is read here, not through the library's cache: a hand edit that the
cache has not followed yet must be seen, and corrected, by the next run.
Lines are taken as the library takes them: the key is what stands before the
first '=', the value the rest of the line, a NUL ends the line's text, the
last line of a key counts, and a switch is on only for "yes" in any case.
"""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import errno
import grp
import hmac
import os
import stat

CONF_PATH = "/etc/proxy.conf"
READERS_GROUP = "velkproxy"
PROTECTED_MODE = 0o640
ACL_NAME = "system.posix_acl_access"

# option: (key, kind, the value a missing key loads as)
OPTIONS = (
    ("enabled", "proxy_enabled", "switch", "no"),
    ("adv", "adv_enabled", "switch", "no"),
    ("bypass", "bypass_enabled", "switch", "yes"),
    ("auth", "auth_enabled", "switch", "no"),
    ("user", "proxy_user", "text", ""),
    ("password", "proxy_pwd", "secret", ""),
    ("http_host", "http_host", "text", ""),
    ("http_port", "http_port", "port", "80"),
    ("https_host", "https_host", "text", ""),
    ("https_port", "https_port", "port", "443"),
    ("no_proxy", "no_proxy", "list", ""),
)
SECRET_KEY = "proxy_pwd"
HIDDEN = "(hidden)"
CHANGED = "(changed)"


def parse(text):
    """The last value of every key=value line of `text` (str), by key."""
    values = {}
    for line in text.split("\n"):
        line = line.split("\0", 1)[0]
        key, eq, value = line.partition("=")
        if eq:
            values[key] = value
    return values


def read_file(path=CONF_PATH):
    """The file's values by key; an empty mapping when there is no file.
    Anything but a regular file is refused (OSError), not read."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_NOCTTY | os.O_CLOEXEC)
    except FileNotFoundError:
        return {}
    try:
        regular = stat.S_ISREG(os.fstat(fd).st_mode)
    except OSError:
        os.close(fd)
        raise
    if not regular:
        os.close(fd)
        raise OSError(errno.EINVAL, "not a regular file")
    with os.fdopen(fd, "rb") as conf:
        raw = conf.read()
    return parse(raw.decode("utf-8", "surrogateescape"))


def loaded(values):
    """Every key as the library loads it: switches as True or False, texts
    as texts, a missing key as its default."""
    out = {}
    for _, key, kind, missing in OPTIONS:
        value = values.get(key, missing)
        out[key] = value.lower() == "yes" if kind == "switch" else value
    return out


def wanted(params):
    """The keys that the module's `params` ask for, as the file writes them;
    options left out (None) are not touched."""
    out = {}
    for option, key, kind, _ in OPTIONS:
        value = params.get(option)
        if value is None:
            continue
        if kind == "switch":
            out[key] = "yes" if value else "no"
        elif kind == "list":
            out[key] = ",".join(value) if isinstance(value, (list, tuple)) else str(value)
        else:
            out[key] = str(value)
    return out


def file_text(value, kind):
    return ("yes" if value else "no") if kind == "switch" else value


def changes(values, asked):
    """The keys of `asked`, in the table's order, whose last line in the
    file's `values` does not hold the value asked (a switch's "yes" or "no"
    in any case), and those already as asked.  A key without a line is
    changed, even to its default, so that the value given stays written,
    as ``velkproxy set`` has it."""
    changed, unchanged = [], []
    for _, key, kind, _ in OPTIONS:
        if key not in asked:
            continue
        if key not in values:
            same = False
        elif kind == "switch":
            same = values[key].lower() == asked[key]
        elif kind == "secret":
            # In a time that does not tell where the two first differ.
            same = hmac.compare_digest(values[key].encode("utf-8", "surrogateescape"),
                                       asked[key].encode("utf-8", "surrogateescape"))
        else:
            same = values[key] == asked[key]
        (unchanged if same else changed).append(key)
    return changed, unchanged


def diff(current, asked, changed):
    """Ansible's before/after of the changed keys, as KEY=VALUE lines; the
    password only as changed, never its value."""
    kinds = {key: kind for _, key, kind, _ in OPTIONS}
    before, after = [], []
    for key in changed:
        if key == SECRET_KEY:
            before.append("%s=%s\n" % (key, HIDDEN))
            after.append("%s=%s\n" % (key, CHANGED))
        else:
            before.append("%s=%s\n" % (key, file_text(current[key], kinds[key])))
            after.append("%s=%s\n" % (key, asked[key]))
    return {"before_header": CONF_PATH, "after_header": CONF_PATH,
            "before": "".join(before), "after": "".join(after)}


def public(current):
    """`current` without the password: whether one is set instead."""
    out = dict((key, value) for key, value in current.items() if key != SECRET_KEY)
    out["password_set"] = current.get(SECRET_KEY, "") != ""
    return out


def readers_gid():
    try:
        return grp.getgrnam(READERS_GROUP).gr_gid
    except KeyError:
        return None


def has_acl(path):
    try:
        return bool(os.getxattr(path, ACL_NAME, follow_symlinks=False))
    except OSError:
        return False


def protection(path=CONF_PATH):
    """The file's owner, group, mode and whether it is protected: root,
    the readers' group, 0640 and no access list."""
    try:
        st = os.lstat(path)
    except FileNotFoundError:
        return {"exists": False, "protected": False}
    try:
        group = grp.getgrgid(st.st_gid).gr_name
    except KeyError:
        group = str(st.st_gid)
    acl = has_acl(path)
    gid = readers_gid()
    protected = (stat.S_ISREG(st.st_mode) and st.st_uid == 0 and gid is not None and
                 st.st_gid == gid and stat.S_IMODE(st.st_mode) == PROTECTED_MODE and not acl)
    return {"exists": True, "regular": stat.S_ISREG(st.st_mode), "uid": st.st_uid,
            "group": group, "mode": "%04o" % stat.S_IMODE(st.st_mode), "acl": acl,
            "protected": protected}
