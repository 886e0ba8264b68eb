# SPDX-License-Identifier: MIT
"""The appliance's proxy decision and configuration records, from Python.

A thin layer over ``libvelkproxy.so.4`` (loaded by its SONAME through the
system's dynamic loader), so that a Python program asks the library, not the
environment, whether a URL goes through the proxy::

    import urllib.request
    import velkproxy

    velkproxy.proxy_url("https://example.com/")   # "http://proxy.example:3128" or None
    opener = urllib.request.build_opener(velkproxy.VelkProxyHandler())
    opener.open("https://example.com/")            # through the proxy, or not

Every answer is the library's: a URL or host that the library cannot decide,
and a configuration that it could not read, raise :class:`VelkProxyError`
rather than give a default.  Every query (:func:`proxy_for`,
:func:`proxy_url`, :func:`needs_proxy`, :func:`credential`, the handler's and
the session's) may run in any number of threads at once; the records are
plain Python objects of their caller's.  What the library keeps between calls
is its cache file only, rebuilt after every save and by ``velkproxy watch``
whenever the configuration changes.

Exceptions: :class:`VelkProxyError` for every failure of the library (its
``status`` says which); :class:`TypeError` for an argument that is not a
``str``; :class:`urllib.error.URLError` from :class:`VelkProxyHandler` and
``requests.exceptions.ProxyError`` from :class:`VelkProxySession`, each
wrapping the :class:`VelkProxyError`.
"""

from __future__ import annotations

import base64
import ctypes
import dataclasses
import urllib.error
import urllib.parse
import urllib.request
from typing import TYPE_CHECKING, Any, Final

from ._keys import KEYS as _KEYS

if TYPE_CHECKING:
    import requests

__all__ = [
    "CONF_PATH",
    "PROXY_ERR_ALLOC",
    "PROXY_ERR_BUFFER_SIZE",
    "PROXY_ERR_CONF_UNREAD",
    "PROXY_ERR_INTERFACES",
    "PROXY_ERR_NO_HOST",
    "PROXY_ERR_NONE",
    "PROXY_ERR_NO_STORAGE",
    "PROXY_ERR_PARAM",
    "PROXY_ERR_READ_DEVICE",
    "PROXY_ERR_RESOLVER",
    "PROXY_ERR_UNKNOWN",
    "PROXY_ERR_WRITE_DEVICE",
    "PROXY_TYPE_HTTP",
    "PROXY_TYPE_HTTPS",
    "ServerInfo",
    "Setting",
    "VelkProxyError",
    "VelkProxyHandler",
    "VelkProxySession",
    "credential",
    "needs_proxy",
    "proxy_for",
    "proxy_url",
    "requests_proxies",
    "strerror",
]

CONF_PATH: Final = "/etc/proxy.conf"

PROXY_TYPE_HTTP: Final = 0
PROXY_TYPE_HTTPS: Final = 1

# Status codes whose messages the errors carry.
PROXY_ERR_NONE: Final = 0
PROXY_ERR_PARAM: Final = 1
PROXY_ERR_NO_STORAGE: Final = 2
PROXY_ERR_ALLOC: Final = 3
PROXY_ERR_READ_DEVICE: Final = 8
PROXY_ERR_WRITE_DEVICE: Final = 9
PROXY_ERR_NO_HOST: Final = 11
PROXY_ERR_CONF_UNREAD: Final = 12
PROXY_ERR_INTERFACES: Final = 13
PROXY_ERR_RESOLVER: Final = 14
PROXY_ERR_BUFFER_SIZE: Final = 15
PROXY_ERR_UNKNOWN: Final = 99

_SONAME: Final = "libvelkproxy.so.4"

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

# Enough for every ordinary answer; a longer one grows the buffer.
_FIRST_SIZE: Final = 256


def _load() -> ctypes.CDLL:
    lib = ctypes.CDLL(_SONAME)
    vp, cp, i = ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int
    signatures: dict[str, tuple[Any, list[Any]]] = {
        "VELKProxyStatusText": (cp, [i]),
        "VELKProxyLastStatus": (i, []),
        "VELKProxyLastNeed": (i, []),
        "VELKProxyInfoInit": (vp, [i]),
        "VELKProxyInfoFree": (i, [vp]),
        "VELKProxyInfoAttrGet": (cp, [vp, i]),
        "VELKProxyInfoAttrSet": (i, [vp, i, cp]),
        "VELKProxyInfoApply": (i, [i, vp]),
        "VELKProxySettingInit": (vp, []),
        "VELKProxySettingFree": (i, [vp]),
        "VELKProxySettingAttrBoolGet": (i, [vp, i, ctypes.POINTER(i)]),
        "VELKProxySettingAttrBoolSet": (i, [vp, i, i]),
        "VELKProxySettingAttrStrGet": (cp, [vp, i]),
        "VELKProxySettingAttrStrSet": (i, [vp, i, cp]),
        "VELKProxySettingApply": (i, [vp]),
        "VELKProxyKeysApply": (i, [ctypes.POINTER(cp), ctypes.POINTER(cp), i]),
        "VELKProxyGetAuth": (i, [cp, i]),
        "VELKProxyIsNeedProxy": (i, [cp]),
        "VELKProxyGetAddrByUrl": (i, [cp, cp, i]),
        "VELKProxyGetProxyUrl": (i, [cp, cp, i]),
        "VELKProxyCheckValue": (i, [cp, cp, cp, i]),
    }
    for name, (restype, argtypes) in signatures.items():
        function = getattr(lib, name)
        function.restype = restype
        function.argtypes = argtypes
    return lib


_lib: Final = _load()
# Looked up once: the queries' hot path.
_get_addr_by_url: Final = _lib.VELKProxyGetAddrByUrl
_last_status: Final = _lib.VELKProxyLastStatus


def strerror(status: int) -> str:
    """The library's fixed English message of a status code."""
    return _lib.VELKProxyStatusText(status).decode()


class VelkProxyError(Exception):
    """A failure of the library, or an answer it could not give.

    ``status`` is one of the library's status codes; the text ends with its
    message (:func:`strerror`).
    """

    def __init__(self, what: str, status: int) -> None:
        super().__init__(what, status)
        self.what = what
        self.status = status

    def __str__(self) -> str:
        return f"{self.what}: {strerror(self.status)}"


# Texts cross the boundary as the file holds them: bytes that are not UTF-8
# come back as they went.
def _encode(text: str, what: str, echo: bool = True) -> bytes:
    if not isinstance(text, str):
        raise TypeError(f"{what} must be a str, not {type(text).__name__}")
    if "\0" in text:
        # The library would see only the part before it.  Without `echo`
        # (the password) only `what` is named.
        named = f"{what} {text!r}" if echo else f"the value of {what}"
        raise VelkProxyError(f"{named} holds a NUL character", PROXY_ERR_PARAM)
    return text.encode("utf-8", "surrogateescape")


def _decode(raw: bytes) -> str:
    return raw.decode("utf-8", "surrogateescape")


def _check_read(status: int) -> None:
    """Raises when the library could not read the configuration (its status
    of the call): a query then failed, a load gave the defaults."""
    if status == PROXY_ERR_CONF_UNREAD:
        raise VelkProxyError(
            f"cannot read the configuration {CONF_PATH}", PROXY_ERR_READ_DEVICE
        )


def _text_query(query: Any, *arguments: Any, size: int = _FIRST_SIZE) -> tuple[int, int, bytes]:
    """``query(*arguments, buf, size)`` with a buffer that grows to the size
    the library names while the text does not fit: (answer, status, text)."""
    while True:
        buf = ctypes.create_string_buffer(size)
        answer = query(*arguments, buf, size)
        if answer == 1:
            # The defaults give no text: only a configuration that was read
            # does.
            return answer, PROXY_ERR_NONE, buf.value
        status = _lib.VELKProxyLastStatus()
        if answer >= 0 or status != PROXY_ERR_BUFFER_SIZE:
            return answer, status, buf.value
        need = _lib.VELKProxyLastNeed()
        if need <= size:
            return answer, status, buf.value
        size = need


def _undecided(what: str, status: int) -> VelkProxyError:
    if status == PROXY_ERR_NO_HOST:
        return VelkProxyError(f"cannot decide {what}: it names no host", status)
    return VelkProxyError(f"cannot decide {what}", status)


def _check_url_answer(url: str, answer: int, status: int, refused: str) -> None:
    """Raises for a URL query's failure; `refused` says what a refused
    argument may be."""
    _check_read(status)
    if answer >= 0:
        return
    if status == PROXY_ERR_PARAM:
        raise VelkProxyError(f"cannot take the host out of {url!r}, or {refused}", status)
    raise _undecided(repr(url), status)


def proxy_for(url: str) -> str | None:
    """The proxy for `url` as ``"host:port"``, or None to connect directly.

    None when the host bypasses the proxy, or when the proxy is switched off
    or has no host for the URL's type.  An IPv6 proxy host comes without
    brackets, as configured (:func:`proxy_url` gives the form that clients
    take).  A host that cannot be resolved needs the proxy: it answers the
    proxy.  Raises :class:`VelkProxyError` when the library cannot decide
    (a host that is no name and no address, interfaces that cannot be
    listed, a resolver that fails, an unreadable configuration).
    """
    raw = _encode(url, "URL")
    # The common answers in one call and, for no text, one status: the
    # hot path of every client.
    buf = ctypes.create_string_buffer(_FIRST_SIZE)
    answer = _get_addr_by_url(raw, buf, _FIRST_SIZE)
    if answer == 1:
        return _decode(buf.value)
    status = _last_status()
    if answer == 0:
        _check_read(status)
        return None
    text = b""
    if status == PROXY_ERR_BUFFER_SIZE:
        answer, status, text = _text_query(_get_addr_by_url, raw, size=_lib.VELKProxyLastNeed())
    _check_url_answer(url, answer, status, "it is no name and no address")
    return _decode(text) if answer == 1 else None


def needs_proxy(host: str) -> bool:
    """The bypass decision: True to go through the proxy, False for direct.

    `host` is a name, an IPv4 address, or an IPv6 address with or without
    brackets (a zone after ``%``); a host with a port, or a text that is
    none of these, raises.  The proxy switch is not looked at.  Raises
    :class:`VelkProxyError` when the library cannot decide (an unreadable
    configuration, interfaces that cannot be listed, a resolver that fails;
    a name that does not resolve is no failure: it needs the proxy).
    """
    answer = _lib.VELKProxyIsNeedProxy(_encode(host, "host"))
    status = _lib.VELKProxyLastStatus()
    _check_read(status)
    if answer < 0:
        if status == PROXY_ERR_PARAM:
            raise VelkProxyError(f"{host!r} is no host name and no address", status)
        raise _undecided(repr(host), status)
    return answer == 1


def credential() -> tuple[str, str] | None:
    """``(user, password)`` when the proxy and its authentication are on.

    The user ends at the first colon of the library's ``user:password``
    text, as a user name for basic authentication cannot hold one.
    """
    answer, status, text = _text_query(_lib.VELKProxyGetAuth)
    _check_read(status)
    if answer < 0:
        raise VelkProxyError("cannot read the credential", status)
    if answer == 0:
        return None
    user, _, password = _decode(text).partition(":")
    return user, password


def proxy_url(url: str, with_credential: bool = True) -> str | None:
    """The proxy for `url` as ``http://[user:password@]host:port``, or None.

    One call of the library: the decision, the proxy and its credential come
    from one reading of the configuration.  An IPv6 host is in brackets; the
    credential, percent-encoded, is in while authentication is on, unless
    `with_credential` is false.  None to connect directly.  Raises
    :class:`VelkProxyError` as :func:`proxy_for` does, and for a route that
    would carry a value that set refuses (a host with a user or a path, a
    port that is no number from 1 to 65535, a user with a colon).
    """
    answer, status, text = _text_query(_lib.VELKProxyGetProxyUrl, _encode(url, "URL"))
    if answer < 0 and status == PROXY_ERR_PARAM and _route_refused(url):
        raise VelkProxyError(_ROUTE_REFUSED, status)
    _check_url_answer(url, answer, status, "it is no name and no address")
    if answer == 0:
        return None
    proxy = _decode(text)
    if not with_credential:
        proxy = "http://" + _route_parts(proxy)[2]
    return proxy


# The library gives no route that carries a value that set refuses; the
# command says so in these words.
_ROUTE_REFUSED = ("the proxy's host, port or user in /etc/proxy.conf is a value that set "
                  "refuses (velkproxy check names it)")


def _route_refused(url: str) -> bool:
    """Whether the library refuses the route of the proxy that serves
    `url`'s type (the scheme's route, which asks for no decision)."""
    scheme = b"https://" if _scheme(url) == "https" else b"http://"
    answer, status, _ = _text_query(_lib.VELKProxyGetProxyUrl, scheme)
    return answer < 0 and status == PROXY_ERR_PARAM


def _route_parts(proxy: str) -> tuple[str, str, str]:
    """``(userinfo, "@" or "", host:port)`` of a route of :func:`proxy_url`."""
    return proxy[len("http://"):].rpartition("@")


def _scheme(url: str) -> str:
    return urllib.parse.urlsplit(url).scheme.lower() or "http"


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
        rec = _lib.VELKProxySettingInit()
        status = _lib.VELKProxyLastStatus()
        if not rec:
            raise VelkProxyError("cannot load the policy", PROXY_ERR_ALLOC)
        try:
            _check_read(status)
            values: dict[str, Any] = {}
            for which, name in enumerate(_SWITCHES):
                value = ctypes.c_int()
                if _lib.VELKProxySettingAttrBoolGet(rec, which, ctypes.byref(value)) != 0:
                    raise VelkProxyError(f"cannot read {name}", _lib.VELKProxyLastStatus())
                values[name] = value.value != 0
            for which, name in enumerate(_TEXTS):
                text = _lib.VELKProxySettingAttrStrGet(rec, which)
                if text is None:
                    raise VelkProxyError(f"cannot read {name}", _lib.VELKProxyLastStatus())
                values[name] = _decode(text)
        finally:
            _lib.VELKProxySettingFree(rec)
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
        _apply_keys(pairs, "cannot save the policy")
        self._saved = now


def _apply_keys(pairs: list[tuple[str, bytes]], failure: str) -> None:
    """One save of these keys, of one record or several; nothing to do for
    none."""
    if not pairs:
        return
    keys = (ctypes.c_char_p * len(pairs))(*(key.encode() for key, _ in pairs))
    values = (ctypes.c_char_p * len(pairs))(*(value for _, value in pairs))
    if _lib.VELKProxyKeysApply(keys, values, len(pairs)) != 0:
        raise VelkProxyError(failure, PROXY_ERR_WRITE_DEVICE)


def _checked(key: str, text: str) -> bytes:
    """`text` as the save writes it under `key`, once the library's value
    rules, which ``velkproxy set`` applies too, take it; else raises with
    their words."""
    # A password is never echoed.
    raw = _encode(text, key, echo=key != _SECRET)
    words = _refusal(key, raw)
    if words is not None:
        raise VelkProxyError(words, PROXY_ERR_PARAM)
    return raw


def _refusal(key: str, raw: bytes) -> str | None:
    """The library's words for a value of `key` that its rules refuse."""
    answer, status, why = _text_query(_lib.VELKProxyCheckValue, key.encode(), raw)
    if answer < 0:
        raise VelkProxyError(f"the value of {key} cannot be checked", status)
    return _decode(why) if answer == 1 else None


def _kind_number(kind: str | int) -> int:
    number = _KINDS.get(kind) if isinstance(kind, str) else kind
    if number not in (PROXY_TYPE_HTTP, PROXY_TYPE_HTTPS):
        raise VelkProxyError(f"no proxy type {kind!r} (http or https)", PROXY_ERR_PARAM)
    return number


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
        rec = _lib.VELKProxyInfoInit(number)
        status = _lib.VELKProxyLastStatus()
        if not rec:
            raise VelkProxyError("cannot load the proxy server", PROXY_ERR_ALLOC)
        try:
            _check_read(status)
            texts: dict[str, str] = {}
            for which, attr in enumerate(_SERVER_TEXTS):
                text = _lib.VELKProxyInfoAttrGet(rec, which)
                if text is None:
                    raise VelkProxyError("cannot read the proxy server", _lib.VELKProxyLastStatus())
                texts[attr] = _decode(text)
        finally:
            _lib.VELKProxyInfoFree(rec)
        name = _KIND_NAMES[number]
        info = cls(name, **texts)
        info._saved = tuple(texts[attr] for attr in _SERVER_TEXTS)
        return info

    def save(self) -> None:
        """Writes host and port, those changed since the load, under this
        kind's keys, in one save; other keys stay.

        Raises :class:`VelkProxyError` as :meth:`Setting.save` does (a host
        that is no name and no address, a port outside 1 to 65535), and for
        a kind that is neither http nor https (``PROXY_ERR_PARAM``).
        """
        number = _kind_number(self.kind)
        name = _KIND_NAMES[number]
        now = tuple(getattr(self, attr) for attr in _SERVER_TEXTS)
        pairs = [
            (f"{name}_{attr}", _checked(f"{name}_{attr}", value))
            for i, (attr, value) in enumerate(zip(_SERVER_TEXTS, now))
            if self._saved is None or self._saved[i] != value
        ]
        _apply_keys(pairs, "cannot save the proxy server")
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


class VelkProxyHandler(urllib.request.ProxyHandler):
    """A :class:`urllib.request.ProxyHandler` that asks the library.

    Each request goes the route that :func:`proxy_url` gives for its URL,
    proxy and credential from one reading of the configuration, or directly;
    proxy variables of the environment are not read.  Being a ``ProxyHandler``, it takes the
    place of the default one in :func:`urllib.request.build_opener`.  A URL
    that the library cannot decide raises :class:`urllib.error.URLError`
    whose ``reason`` is the :class:`VelkProxyError`.
    """

    def __init__(self) -> None:
        # No mapping: the base class would otherwise read the environment.
        super().__init__({})

    def _route(self, req: urllib.request.Request) -> Any:
        if getattr(req, "_velkproxy_routed", False):
            return None
        try:
            proxy = proxy_url(req.full_url)
        except VelkProxyError as error:
            raise urllib.error.URLError(error) from error
        if proxy is None:
            return None
        userinfo, at, host_port = _route_parts(proxy)
        if at:
            user, _, password = userinfo.partition(":")
            pair = (urllib.parse.unquote(user, errors="surrogateescape"),
                    urllib.parse.unquote(password, errors="surrogateescape"))
            token = ":".join(pair).encode("utf-8", "surrogateescape")
            # Unredirected: a redirect to another host must not carry it.
            req.add_unredirected_header(
                "Proxy-authorization", "Basic " + base64.b64encode(token).decode("ascii")
            )
        original = req.type
        req.set_proxy(host_port, "http")
        if original in ("http", "https"):
            # The HTTP or HTTPS handler sends it to the proxy (HTTPS tunnels).
            return None
        # Another scheme travels as an HTTP request to the proxy: opened
        # again, without asking a second time.
        req._velkproxy_routed = True  # type: ignore[attr-defined]
        try:
            return self.parent.open(req, timeout=req.timeout)
        finally:
            req._velkproxy_routed = False  # type: ignore[attr-defined]

    def http_open(self, req: urllib.request.Request) -> Any:
        return self._route(req)

    def https_open(self, req: urllib.request.Request) -> Any:
        return self._route(req)

    def ftp_open(self, req: urllib.request.Request) -> Any:
        return self._route(req)


def requests_proxies(url: str) -> dict[str, str | None]:
    """The ``proxies`` mapping of :mod:`requests` for one request to `url`.

    ``requests.get(url, proxies=velkproxy.requests_proxies(url))``.  A direct
    answer maps the URL's scheme and ``all`` to None, which keeps the
    environment's proxies out.  Redirects to other hosts are decided anew
    only by :class:`VelkProxySession`.
    """
    proxy = proxy_url(url)
    if proxy is None:
        return {_scheme(url): None, "all": None}
    return {_scheme(url): proxy}


def _make_session_class() -> type:
    import requests

    class VelkProxySession(requests.Session):
        """A :class:`requests.Session` whose every request, redirects
        included, goes where the library says (:func:`proxy_url`, one call
        per request: route and credential of one configuration); the
        environment's proxy variables and the session's ``proxies`` are not
        used.  A URL that the library cannot decide raises
        ``requests.exceptions.ProxyError`` wrapping the
        :class:`VelkProxyError`."""

        def merge_environment_settings(
            self, url: Any, proxies: Any, stream: Any, verify: Any, cert: Any
        ) -> dict[str, Any]:
            settings: dict[str, Any] = super().merge_environment_settings(
                url, {}, stream, verify, cert
            )
            settings["proxies"] = _session_proxies(url)
            return settings

        def rebuild_proxies(self, prepared_request: Any, proxies: Any) -> dict[str, str]:
            # The adapter sends the credential from the proxy URL itself.
            prepared_request.headers.pop("Proxy-Authorization", None)
            return _session_proxies(prepared_request.url)

    VelkProxySession.__module__ = __name__
    VelkProxySession.__qualname__ = "VelkProxySession"
    return VelkProxySession


def _session_proxies(url: str) -> dict[str, str]:
    try:
        proxy = proxy_url(url)
    except VelkProxyError as error:
        import requests

        raise requests.exceptions.ProxyError(error) from error
    return {} if proxy is None else {_scheme(url): proxy}


if TYPE_CHECKING:
    VelkProxySession = requests.Session
else:
    _session_class: type | None = None

    def __dir__() -> list[str]:
        # So that pydoc and dir() show the session class where requests is
        # there to build it.
        import importlib.util

        names = set(globals())
        if importlib.util.find_spec("requests") is not None:
            names.add("VelkProxySession")
        return sorted(names)

    def __getattr__(name: str) -> Any:
        # Built on first use, so that importing this module never imports
        # requests.
        global _session_class
        if name == "VelkProxySession":
            if _session_class is None:
                _session_class = _make_session_class()
            return _session_class
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
