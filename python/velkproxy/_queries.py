# SPDX-License-Identifier: MIT
"""The queries: the route of a URL, its proxy, the bypass decision for a
host and the credential, each one call of the library."""

from __future__ import annotations

import ctypes
import urllib.parse
from typing import Any, Final

from . import _lib
from ._errors import VelkProxyError
from ._lib import NO_HOST, PARAM, decode, encode, text_query


def _undecided(what: str, status: int) -> str:
    if status == NO_HOST:
        return f"cannot decide {what}: it names no host"
    return f"cannot decide {what}"


def _url_failure(refused: str) -> _lib.Describe:
    """The words of a URL query's failure; `refused` says what a refused
    argument may be."""

    def describe(status: int, arguments: tuple[Any, ...]) -> str:
        url = decode(arguments[0])
        if status == PARAM:
            return f"cannot take the host out of {url!r}, or {refused}"
        return _undecided(repr(url), status)

    return describe


def _host_failure(status: int, arguments: tuple[Any, ...]) -> str:
    host = decode(arguments[0])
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
    try:
        answer, text = text_query(_get_proxy_url, encode(url, "URL"))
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
    https = urllib.parse.urlsplit(url).scheme.lower() == "https"
    try:
        text_query(_get_proxy_url, b"https://" if https else b"http://")
    except VelkProxyError as error:
        return error.status == PARAM
    return False
