# SPDX-License-Identifier: MIT
"""The requests session, built on first use (requests is imported only
then), and the ``proxies`` mapping for a single request."""

from __future__ import annotations

from typing import Any

from ._errors import VelkProxyError
from ._queries import proxy_url


def _scheme(url: str) -> str:
    import urllib.parse

    return urllib.parse.urlsplit(url).scheme.lower() or "http"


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


def _session_proxies(url: str) -> dict[str, str]:
    try:
        proxy = proxy_url(url)
    except VelkProxyError as error:
        import requests

        raise requests.exceptions.ProxyError(error) from error
    return {} if proxy is None else {_scheme(url): proxy}


def make_session_class() -> type:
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

    return VelkProxySession
