# SPDX-License-Identifier: MIT
"""The ctypes layer: the library loaded by its SONAME, each function bound
once with its types by the module that calls it, and the one ``errcheck``
that turns a failing call into :class:`VelkProxyError` with the library's
own status."""

from __future__ import annotations

import ctypes
import os
import stat
from collections.abc import Callable, Sequence
from typing import Any, Final

from ._errors import CODES, VelkProxyError

CONF_PATH: Final = "/etc/proxy.conf"

NONE: Final = CODES["PROXY_ERR_NONE"]
PARAM: Final = CODES["PROXY_ERR_PARAM"]
NO_HOST: Final = CODES["PROXY_ERR_NO_HOST"]
CONF_UNREAD: Final = CODES["PROXY_ERR_CONF_UNREAD"]
BUFFER_SIZE: Final = CODES["PROXY_ERR_BUFFER_SIZE"]

_SONAME: Final = "libvelkproxy.so.4"
# Enough for every ordinary answer; a longer one grows the buffer.
FIRST_SIZE: Final = 256

_lib: Final = ctypes.CDLL(_SONAME)
_last_status: Final = _lib.VELKProxyLastStatus
_last_status.restype, _last_status.argtypes = ctypes.c_int, []
_last_need: Final = _lib.VELKProxyLastNeed
_last_need.restype, _last_need.argtypes = ctypes.c_int, []

# The binding's words for a failed call: from its status and its arguments.
Describe = Callable[[int, tuple[Any, ...]], str]


def _unread_words() -> str | None:
    """Why the configuration cannot be read, in the command's words, when
    the system says it; else None (the library's message)."""
    try:
        fd = os.open(CONF_PATH, os.O_RDONLY | os.O_CLOEXEC | os.O_NOCTTY | os.O_NONBLOCK)
    except OSError as error:
        return os.strerror(error.errno) if error.errno else None
    try:
        return None if stat.S_ISREG(os.fstat(fd).st_mode) else "not a regular file"
    finally:
        os.close(fd)


def unread() -> VelkProxyError:
    return VelkProxyError(f"cannot read the configuration {CONF_PATH}", CONF_UNREAD,
                          _unread_words())


def _errcheck(describe: Describe, ok: tuple[Any, ...], reads: bool,
              release: Callable[[Any], Any] | None) -> Callable[..., Any]:
    """The check of one function's every call.  A result of `ok` is an
    answer without a status to read; -1 and NULL are failures, raised with
    the library's status; an answer given from the defaults because the
    configuration could not be read (a function that `reads` it) raises
    too, after `release` of the record it gave."""

    def check(result: Any, function: Any, arguments: tuple[Any, ...]) -> Any:
        if result in ok:
            return result
        failed = result is None or (type(result) is int and result < 0)
        if not failed and not reads:
            return result
        status = _last_status()
        if status == CONF_UNREAD:
            if not failed and release is not None:
                release(result)
            raise unread()
        if failed:
            raise VelkProxyError(describe(status, arguments), status)
        return result

    return check


def bind(name: str, restype: Any, argtypes: Sequence[Any], describe: Describe | None = None,
         ok: tuple[Any, ...] = (), reads: bool = True,
         release: Callable[[Any], Any] | None = None) -> Any:
    """The library's function `name`, checked by the errcheck when it is
    given `describe` (a release, which cannot fail, is not)."""
    function = getattr(_lib, name)
    function.restype = restype
    function.argtypes = list(argtypes)
    if describe is not None:
        function.errcheck = _errcheck(describe, ok, reads, release)
    return function


def text_query(function: Any, *arguments: Any, size: int = FIRST_SIZE) -> tuple[int, bytes]:
    """``function(*arguments, buf, size)`` with a buffer that grows to the
    size the library names while the text does not fit: (answer, text)."""
    while True:
        buf = ctypes.create_string_buffer(size)
        try:
            return function(*arguments, buf, size), buf.value
        except VelkProxyError as error:
            need = _last_need() if error.status == BUFFER_SIZE else 0
            if need <= size:
                raise
            size = need


# Texts cross the boundary as the file holds them: bytes that are not UTF-8
# come back as they went.
def encode(text: str, what: str, echo: bool = True) -> bytes:
    if not isinstance(text, str):
        raise TypeError(f"{what} must be a str, not {type(text).__name__}")
    if "\0" in text:
        # The library would see only the part before it.  Without `echo`
        # (the password) only `what` is named.
        named = f"{what} {text!r}" if echo else f"the value of {what}"
        raise VelkProxyError(f"{named} holds a NUL character", PARAM)
    return text.encode("utf-8", "surrogateescape")


def decode(raw: bytes) -> str:
    return raw.decode("utf-8", "surrogateescape")
