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
    velkproxy.apply({"http_host": "proxy.example", "proxy_enabled": True})  # one save

Every answer is the library's: a URL or host that the library cannot decide,
and a configuration that it could not read, raise :class:`VelkProxyError`
rather than give a default.  Every query (:func:`proxy_for`,
:func:`proxy_url`, :func:`needs_proxy`, :func:`credential`, the handler's and
the session's) may run in any number of threads at once; the records are
plain Python objects of their caller's.  What the library keeps between calls
is its cache file only, rebuilt after every save and by ``velkproxy watch``
whenever the configuration changes.

A program that asks many times opens a :class:`Resolver`: the same answers
as :func:`proxy_url` and :func:`needs_proxy`, from the configuration and the
interfaces as it last read them, read again whenever they change.  One
thread at a time uses a handle.

Several keys of any records change in one save with :func:`apply`, so
that no reader sees some of them changed and others not; a record's
``save()`` writes that record's alone.

Exceptions: :class:`VelkProxyError` for every failure of the library (its
``status`` is the library's own code, as ``VELKProxyLastStatus`` gives it);
:class:`TypeError` for an argument that is not a ``str``;
:class:`urllib.error.URLError` from :class:`VelkProxyHandler` and
``requests.exceptions.ProxyError`` from :class:`VelkProxySession`, each
wrapping the :class:`VelkProxyError`.
"""

from __future__ import annotations

from typing import TYPE_CHECKING, Any

from ._errors import CODES as _CODES
from ._errors import VelkProxyError, strerror
from ._lib import CONF_PATH
from ._queries import Resolver, credential, needs_proxy, proxy_for, proxy_url
from . import _records
from ._records import PROXY_TYPE_HTTP, PROXY_TYPE_HTTPS, ServerInfo, Setting, apply
from ._session import requests_proxies

if TYPE_CHECKING:
    import urllib.request

    import requests

# The status codes, PROXY_ERR_NONE and on, as the library's table has them.
globals().update(_CODES)
# The Ansible collection's value check calls it here, until the binding
# offers one of its own.
_checked = _records._checked

__all__ = [
    "CONF_PATH",
    "PROXY_TYPE_HTTP",
    "PROXY_TYPE_HTTPS",
    "Resolver",
    "ServerInfo",
    "Setting",
    "VelkProxyError",
    "VelkProxyHandler",
    "VelkProxySession",
    "apply",
    "credential",
    "needs_proxy",
    "proxy_for",
    "proxy_url",
    "requests_proxies",
    "strerror",
    *_CODES,
]

# Named as the package's own, for pydoc, repr and pickle.
for _public in (VelkProxyError, Resolver, Setting, ServerInfo, apply, credential, needs_proxy,
                proxy_for, proxy_url, requests_proxies, strerror):
    _public.__module__ = __name__
del _public

if TYPE_CHECKING:
    VelkProxyHandler = urllib.request.ProxyHandler
    VelkProxySession = requests.Session
else:
    def _make_handler() -> type:
        from ._handler import make_handler_class

        return make_handler_class()

    def _make_session() -> type:
        from ._session import make_session_class

        return make_session_class()

    # Built on first use, so that importing this package imports neither
    # urllib.request nor requests.
    _LAZY = {"VelkProxyHandler": _make_handler, "VelkProxySession": _make_session}

    def __dir__() -> list[str]:
        # So that pydoc and dir() show the session class where requests is
        # there to build it.
        import importlib.util

        names = set(globals()) | {"VelkProxyHandler"}
        if importlib.util.find_spec("requests") is not None:
            names.add("VelkProxySession")
        return sorted(names)

    def __getattr__(name: str) -> Any:
        make = _LAZY.get(name)
        if make is None:
            raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
        cls = make()
        cls.__module__ = __name__
        cls.__qualname__ = name
        globals()[name] = cls
        return cls
