# SPDX-License-Identifier: MIT
"""The urllib handler, built on first use: urllib.request and base64 are
imported only then."""

from __future__ import annotations

from typing import Any

from ._errors import VelkProxyError
from ._queries import proxy_url, route_parts


def make_handler_class() -> type:
    import base64
    import urllib.error
    import urllib.parse
    import urllib.request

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
            userinfo, at, host_port = route_parts(proxy)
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

    # Named as the package's, as if defined there: pydoc then finds the
    # base class's words for a method without its own.
    for attr, value in vars(VelkProxyHandler).items():
        if callable(value):
            value.__qualname__ = f"VelkProxyHandler.{attr}"
            value.__module__ = "velkproxy"
    return VelkProxyHandler
