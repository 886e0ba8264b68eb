# SPDX-License-Identifier: MIT
"""The queries: the route of a URL, its proxy, the bypass decision for a
host and the credential, each one call of the library; and
:class:`Resolver`, a decision handle that keeps what it read between calls."""

from __future__ import annotations

import ctypes
from typing import Any, Final

from . import _lib
from ._errors import VelkProxyError
from ._lib import NO_HOST, PARAM, decode, encode, text_query


def _undecided(what: str, status: int) -> str:
    if status == NO_HOST:
        return f"cannot decide {what}: it names no host"
    return f"cannot decide {what}"


def _url_failure(refused: str, at: int = 0) -> _lib.Describe:
    """The words of a URL query's failure; `refused` says what a refused
    argument may be, and the URL is argument `at`."""

    def describe(status: int, arguments: tuple[Any, ...]) -> str:
        url = decode(arguments[at])
        if status == PARAM:
            return f"cannot take the host out of {url!r}, or {refused}"
        return _undecided(repr(url), status)

    return describe


def _host_failure(status: int, arguments: tuple[Any, ...], at: int = 0) -> str:
    host = decode(arguments[at])
    if status == PARAM:
        return f"{host!r} is no host name and no address"
    return _undecided(repr(host), status)


_cp, _int = ctypes.c_char_p, ctypes.c_int
_NO_ADDRESS: Final = "it is no name and no address"
# The hot path of every client: one call, and for no text one status.
_get_addr_by_url: Final = _lib.bind("VELKProxyGetAddrByUrl", _int, [_cp, _cp, _int],
                                    _url_failure(_NO_ADDRESS), ok=(1,))
_get_proxy_url: Final = _lib.bind("VELKProxyGetProxyUrl", _int, [_cp, _cp, _int],
                                  _url_failure(_NO_ADDRESS), ok=(1,))
# The library gives no route that carries a value that set refuses; the
# command says so in these words.
ROUTE_REFUSED: Final = ("the proxy's host, port or user in /etc/proxy.conf is a value that set "
                        "refuses (velkproxy check names it)")
_is_need_proxy: Final = _lib.bind("VELKProxyIsNeedProxy", _int, [_cp], _host_failure)
_get_auth: Final = _lib.bind("VELKProxyGetAuth", _int, [_cp, _int],
                             lambda status, args: "cannot read the credential", ok=(1,))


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
    answer, text = text_query(_get_addr_by_url, encode(url, "URL"))
    return decode(text) if answer == 1 else None


def needs_proxy(host: str) -> bool:
    """The bypass decision: True to go through the proxy, False for direct.

    `host` is a name, an IPv4 address, or an IPv6 address with or without
    brackets (a zone after ``%``); a host with a port, or a text that is
    none of these, raises.  The proxy switch is not looked at.  Raises
    :class:`VelkProxyError` when the library cannot decide (an unreadable
    configuration, interfaces that cannot be listed, a resolver that fails;
    a name that does not resolve is no failure: it needs the proxy).
    """
    return bool(_is_need_proxy(encode(host, "host")) == 1)


def credential() -> tuple[str, str] | None:
    """``(user, password)`` when the proxy and its authentication are on.

    The user ends at the first colon of the library's ``user:password``
    text, as a user name for basic authentication cannot hold one.
    """
    answer, text = text_query(_get_auth)
    if answer == 0:
        return None
    user, _, password = decode(text).partition(":")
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
    return _route(_get_proxy_url, url, (encode(url, "URL"),), with_credential)


def _route(query: Any, url: str, arguments: tuple[Any, ...],
           with_credential: bool) -> str | None:
    try:
        answer, text = text_query(query, *arguments)
    except VelkProxyError as error:
        if error.status == PARAM and _route_refused(url):
            raise VelkProxyError(ROUTE_REFUSED, PARAM) from None
        raise
    if answer == 0:
        return None
    proxy = decode(text)
    if not with_credential:
        proxy = "http://" + route_parts(proxy)[2]
    return proxy


def route_parts(proxy: str) -> tuple[str, str, str]:
    """``(userinfo, "@" or "", host:port)`` of a route of :func:`proxy_url`."""
    return proxy[len("http://"):].rpartition("@")


def _route_refused(url: str) -> bool:
    """Whether the library refuses the route of the proxy that serves
    `url`'s type (the scheme's route, which asks for no decision)."""
    # Only on a refusal: importing urllib.parse costs every program's start.
    import urllib.parse

    https = urllib.parse.urlsplit(url).scheme.lower() == "https"
    try:
        text_query(_get_proxy_url, b"https://" if https else b"http://")
    except VelkProxyError as error:
        return error.status == PARAM
    return False


_vp = ctypes.c_void_p
_resolver_open: Final = _lib.bind("VELKProxyResolverOpen", _vp, [],
                                  lambda status, args: "cannot open a decision handle",
                                  reads=False)
_resolver_close: Final = _lib.bind("VELKProxyResolverClose", None, [_vp])
_resolver_proxy_url: Final = _lib.bind("VELKProxyResolverGetProxyUrl", _int, [_vp, _cp, _cp, _int],
                                       _url_failure(_NO_ADDRESS, at=1), ok=(1,))
_resolver_need_proxy: Final = _lib.bind(
    "VELKProxyResolverIsNeedProxy", _int, [_vp, _cp],
    lambda status, args: _host_failure(status, args, at=1))


class Resolver:
    """A decision handle: the answers of :func:`proxy_url` and
    :func:`needs_proxy`, for a program that asks many times.

    It keeps the configuration as it read it and the interfaces' addresses
    and states, and reads or lists them again once they changed (the file
    replaced or written, the kernel's word of a link or an address), so
    that each answer, and each :class:`VelkProxyError`, is the function's
    at that moment.  Names are resolved on every call.  It holds a
    descriptor on the cache and a netlink socket until :meth:`close`, the
    end of a ``with`` block, or its collection.  One thread at a time may
    use it: give each thread its own.  A child after ``fork`` may go on
    using its copy, which lists the interfaces again::

        with velkproxy.Resolver() as resolver:
            for url in urls:
                print(resolver.proxy_url(url) or "direct://")
    """

    def __init__(self) -> None:
        self._handle: int | None = None
        self._handle = _resolver_open()

    def close(self) -> None:
        """Releases the handle; closing twice is no error."""
        handle, self._handle = self._handle, None
        if handle is not None:
            _resolver_close(handle)

    def __enter__(self) -> Resolver:
        self._open()
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    # The close is held here: a collection at the interpreter's end may come
    # after the module's names are gone.
    def __del__(self, _close: Any = _resolver_close) -> None:
        handle, self._handle = getattr(self, "_handle", None), None
        if handle is not None:
            _close(handle)

    def _open(self) -> int:
        if self._handle is None:
            raise ValueError("the resolver is closed")
        return self._handle

    def proxy_url(self, url: str, with_credential: bool = True) -> str | None:
        """:func:`proxy_url`'s answer for `url`, from what the handle keeps."""
        return _route(_resolver_proxy_url, url, (self._open(), encode(url, "URL")),
                      with_credential)

    def needs_proxy(self, host: str) -> bool:
        """:func:`needs_proxy`'s answer for `host`, from what the handle keeps."""
        return bool(_resolver_need_proxy(self._open(), encode(host, "host")) == 1)
