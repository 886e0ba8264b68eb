# SPDX-License-Identifier: MIT
"""The records and the saves: :class:`Setting`, :class:`ServerInfo` and
:func:`apply`, their attributes named by the library's key table."""

from __future__ import annotations

import ctypes
import dataclasses
from collections.abc import Mapping
from typing import Any, Final

from . import _lib
from ._errors import VelkProxyError
from ._keys import KEYS as _KEYS
from ._lib import PARAM, decode

PROXY_TYPE_HTTP: Final = 0
PROXY_TYPE_HTTPS: Final = 1

_KINDS: Final = {"http": PROXY_TYPE_HTTP, "https": PROXY_TYPE_HTTPS}
_KIND_NAMES: Final = {number: name for name, number in _KINDS.items()}


def _by_selector(kinds: tuple[str, ...], type_: int = -1) -> tuple[tuple[str, str], ...]:
    """``(key, missing)`` of the library's rows of `kinds`, by selector."""
    rows = sorted((which, key, missing) for key, kind, which, t, missing in _KEYS
                  if kind in kinds and t == type_)
    return tuple((key, missing) for _, key, missing in rows)


# The records' attributes by selector, as the library's key table has them:
# the switches and texts of the policy, and each proxy type's server texts
# (the attribute is the key without its ``<kind>_``).
_SWITCHES: Final = tuple(key for key, _ in _by_selector(("switch",)))
_TEXTS: Final = tuple(key for key, _ in _by_selector(("text", "secret")))
_SERVER_ROWS: Final = {
    number: tuple((key.removeprefix(f"{name}_"), missing)
                  for key, missing in _by_selector(("text",), number))
    for name, number in _KINDS.items()
}
_SERVER_TEXTS: Final = tuple(attr for attr, _ in _SERVER_ROWS[PROXY_TYPE_HTTP])
_SECRET: Final = next(key for key, _ in _by_selector(("secret",)))
_SERVER_KEYS: Final = frozenset(f"{name}_{attr}" for name, number in _KINDS.items()
                                for attr, _ in _SERVER_ROWS[number])


def _saved_what(keys: Any) -> str:
    """What a failed save of these keys was: a record's save, or several."""
    names = {key.decode() for key in keys}
    if names <= set(_SWITCHES + _TEXTS):
        return "cannot save the policy"
    if names <= _SERVER_KEYS:
        return "cannot save the proxy server"
    return "cannot save the configuration"


_vp, _cp, _int = ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int
_setting_free: Final = _lib.bind("VELKProxySettingFree", _int, [_vp])
_setting_init: Final = _lib.bind("VELKProxySettingInit", _vp, [],
                                 lambda status, args: "cannot load the policy",
                                 release=_setting_free)
_setting_bool_get: Final = _lib.bind(
    "VELKProxySettingAttrBoolGet", _int, [_vp, _int, ctypes.POINTER(_int)],
    lambda status, args: f"cannot read {_SWITCHES[args[1]]}", ok=(0,), reads=False)
_setting_str_get: Final = _lib.bind(
    "VELKProxySettingAttrStrGet", _cp, [_vp, _int],
    lambda status, args: f"cannot read {_TEXTS[args[1]]}", reads=False)
_info_free: Final = _lib.bind("VELKProxyInfoFree", _int, [_vp])
_info_init: Final = _lib.bind("VELKProxyInfoInit", _vp, [_int],
                              lambda status, args: "cannot load the proxy server",
                              release=_info_free)
_info_get: Final = _lib.bind("VELKProxyInfoAttrGet", _cp, [_vp, _int],
                             lambda status, args: "cannot read the proxy server", reads=False)
_keys_apply: Final = _lib.bind(
    "VELKProxyKeysApply", _int, [ctypes.POINTER(_cp), ctypes.POINTER(_cp), _int],
    lambda status, args: _saved_what(args[0]), ok=(0,), reads=False)
_check_value: Final = _lib.bind(
    "VELKProxyCheckValue", _int, [_cp, _cp, _cp, _int],
    lambda status, args: (f"the configuration has no key {decode(args[0])!r}"
                          if status == PARAM else f"the value of {decode(args[0])} cannot be "
                          "checked"),
    ok=(0, 1), reads=False)


def apply(mapping: Mapping[str, str | bool]) -> None:
    """Changes any keys of any records in one save: the file never holds
    some of them changed and others not, for any reader.

    ``velkproxy.apply({"http_host": "proxy.example", "http_port": "3128",
    "proxy_user": "ops", "proxy_pwd": "s3cret", "auth_enabled": True})``.
    Keys are the configuration's (``velkproxy set``'s); a switch takes
    ``True``, ``False``, ``"yes"`` or ``"no"``, every other key a ``str``.
    The records are each taken as the file holds them at the save, so that
    keys not given, and every other line, stay.  Nothing to do for an empty
    mapping.

    Raises :class:`VelkProxyError`: ``PROXY_ERR_PARAM`` for a key that the
    configuration does not have, or a value that ``velkproxy set`` refuses,
    in its words, and nothing is written; the library's status when the
    save failed (``PROXY_ERR_WRITE_DEVICE``: see the system log).
    :class:`TypeError` for a value of another type.
    """
    pairs = []
    for key, value in mapping.items():
        if not isinstance(key, str):
            raise TypeError(f"a key must be a str, not {type(key).__name__}")
        if isinstance(value, bool) and key in _SWITCHES:
            value = "yes" if value else "no"
        pairs.append((key, _checked(key, value)))
    _apply_keys(pairs)


def _apply_keys(pairs: list[tuple[str, bytes]]) -> None:
    """One save of these keys, of one record or several; nothing to do for
    none."""
    if not pairs:
        return
    keys = (ctypes.c_char_p * len(pairs))(*(key.encode() for key, _ in pairs))
    values = (ctypes.c_char_p * len(pairs))(*(value for _, value in pairs))
    _keys_apply(keys, values, len(pairs))


def _checked(key: str, text: str) -> bytes:
    """`text` as the save writes it under `key`, once the library's value
    rules, which ``velkproxy set`` applies too, take it; else raises with
    their words."""
    # A password is never echoed.
    raw = _lib.encode(text, key, echo=key != _SECRET)
    words = _refusal(key, raw)
    if words is not None:
        raise VelkProxyError(words, PARAM)
    return raw


def _refusal(key: str, raw: bytes) -> str | None:
    """The library's words for a value of `key` that its rules refuse."""
    answer, why = _lib.text_query(_check_value, key.encode(), raw)
    return decode(why) if answer == 1 else None


def _kind_number(kind: str | int) -> int:
    number = _KINDS.get(kind) if isinstance(kind, str) else kind
    if number not in (PROXY_TYPE_HTTP, PROXY_TYPE_HTTPS):
        raise VelkProxyError(f"no proxy type {kind!r} (http or https)", PARAM)
    return number


@dataclasses.dataclass(slots=True)
class Setting:
    """The policy record: its switches, the user and the password.

    Attributes are named as the configuration's keys.  :meth:`load` reads
    them; :meth:`save` writes those changed since the load (all of them for
    a record made by hand) into the configuration as it stands at the save,
    so that changes that another program made meanwhile stay, and keeps every
    other key.  ``repr`` never shows the password.
    """

    proxy_enabled: bool = False
    adv_enabled: bool = False
    bypass_enabled: bool = True
    auth_enabled: bool = False
    proxy_user: str = ""
    proxy_pwd: str = dataclasses.field(default="", repr=False)
    # The values as loaded or last saved; None for a record made by hand.
    _saved: dict[str, Any] | None = dataclasses.field(
        default=None, init=False, repr=False, compare=False
    )

    @classmethod
    def load(cls) -> Setting:
        """The policy as the configuration holds it now."""
        rec = _setting_init()
        try:
            values: dict[str, Any] = {}
            for which, name in enumerate(_SWITCHES):
                value = ctypes.c_int()
                _setting_bool_get(rec, which, ctypes.byref(value))
                values[name] = value.value != 0
            for which, name in enumerate(_TEXTS):
                values[name] = decode(_setting_str_get(rec, which))
        finally:
            _setting_free(rec)
        setting = cls(**values)
        setting._saved = values
        return setting

    def save(self) -> None:
        """Writes the keys changed since the load, in one save; other keys stay.

        Raises :class:`VelkProxyError`: ``PROXY_ERR_PARAM`` for a value that
        ``velkproxy set`` refuses, in its words (a user with a colon, a text
        with a line feed; also one with a NUL), and nothing is written;
        ``PROXY_ERR_WRITE_DEVICE``
        when the save failed (see the system log; the file may then hold
        the change while the cache could not follow).  :class:`TypeError`
        for a user or password that is not a ``str``.
        """
        now = {name: getattr(self, name) for name in _SWITCHES + _TEXTS}
        changed = [n for n in now if self._saved is None or self._saved[n] != now[n]]
        pairs = [(n, _checked(n, ("yes" if now[n] else "no") if n in _SWITCHES else now[n]))
                 for n in changed]
        _apply_keys(pairs)
        self._saved = now


def _keyed(kind: str, key: str) -> property:
    """The attribute ``<kind>_<key>``, there only in a record of that kind."""

    def check(self: ServerInfo) -> None:
        if self.kind != kind:
            raise AttributeError(f"a {self.kind} proxy record has no {kind}_{key}")

    def get(self: ServerInfo) -> str:
        check(self)
        return str(getattr(self, key))

    def put(self: ServerInfo, value: str) -> None:
        check(self)
        setattr(self, key, value)

    return property(get, put, doc=f"``{kind}_{key}``: the {key} of the {kind} proxy.")


@dataclasses.dataclass(slots=True)
class ServerInfo:
    """The host and port of the HTTP or of the HTTPS proxy.

    ``kind`` is ``"http"`` or ``"https"``; the attributes are named as the
    keys of that kind (``http_host`` and ``http_port``, or ``https_host`` and
    ``https_port``), with ``host`` and ``port`` for either.  The port is a
    text, as the configuration holds it.
    """

    kind: str
    host: str = ""
    port: str = ""
    # Host and port as loaded or last saved; None for a record made by hand.
    _saved: tuple[str, ...] | None = dataclasses.field(
        default=None, init=False, repr=False, compare=False
    )

    http_host = _keyed("http", "host")
    http_port = _keyed("http", "port")
    https_host = _keyed("https", "host")
    https_port = _keyed("https", "port")

    @classmethod
    def load(cls, kind: str | int) -> ServerInfo:
        """The server record of `kind` (``"http"``, ``"https"`` or a type)."""
        number = _kind_number(kind)
        rec = _info_init(number)
        try:
            texts = {attr: decode(_info_get(rec, which))
                     for which, attr in enumerate(_SERVER_TEXTS)}
        finally:
            _info_free(rec)
        info = cls(_KIND_NAMES[number], **texts)
        info._saved = tuple(texts[attr] for attr in _SERVER_TEXTS)
        return info

    def save(self) -> None:
        """Writes host and port, those changed since the load, under this
        kind's keys, in one save; other keys stay.

        Raises :class:`VelkProxyError` as :meth:`Setting.save` does (a host
        that is no name and no address, a port outside 1 to 65535), and for
        a kind that is neither http nor https (``PROXY_ERR_PARAM``).
        """
        name = _KIND_NAMES[_kind_number(self.kind)]
        now = tuple(getattr(self, attr) for attr in _SERVER_TEXTS)
        pairs = [
            (f"{name}_{attr}", _checked(f"{name}_{attr}", value))
            for i, (attr, value) in enumerate(zip(_SERVER_TEXTS, now))
            if self._saved is None or self._saved[i] != value
        ]
        _apply_keys(pairs)
        self._saved = now


def _check_records() -> None:
    """Refuses a key table that the records above do not follow: each row
    of the policy an attribute with its default (a secret kept out of
    ``repr``), each server text an attribute of every kind."""
    want = {key: (missing.lower() == "yes", True) for key, missing in _by_selector(("switch",))}
    want.update({key: (missing, True) for key, missing in _by_selector(("text",))})
    want.update({key: (missing, False) for key, missing in _by_selector(("secret",))})
    # The records' own bookkeeping (a leading underscore) is no key.
    have = {f.name: (f.default, f.repr) for f in dataclasses.fields(Setting)
            if not f.name.startswith("_")}
    servers = tuple(f.name for f in dataclasses.fields(ServerInfo)
                    if f.name != "kind" and not f.name.startswith("_"))
    keyed = all(
        isinstance(getattr(ServerInfo, f"{name}_{attr}", None), property)
        for name, number in _KINDS.items()
        for attr, _ in _SERVER_ROWS[number]
    )
    same = all(
        tuple(attr for attr, _ in rows) == _SERVER_TEXTS for rows in _SERVER_ROWS.values()
    )
    if have != want or sorted(servers) != sorted(_SERVER_TEXTS) or not keyed or not same:
        raise ImportError("velkproxy's records do not follow the library's key table")


_check_records()
