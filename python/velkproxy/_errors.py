# SPDX-License-Identifier: MIT
"""The library's status codes, their messages and the binding's one
exception, from the status table that the build writes into _status.py."""

from __future__ import annotations

from typing import Final

from ._status import STATUSES

# Every code of the library by its name in velkproxy.h.
CODES: Final = {name: code for code, name, _ in STATUSES}
_TEXTS: Final = {code: text for code, _, text in STATUSES}
# Also the message of every value without a row, as for the library.
_UNKNOWN: Final = _TEXTS[CODES["PROXY_ERR_UNKNOWN"]]


def strerror(status: int) -> str:
    """The library's fixed English message of a status code."""
    return _TEXTS.get(status, _UNKNOWN)


class VelkProxyError(Exception):
    """A failure of the library, or an answer it could not give.

    ``status`` is one of the library's status codes; the text ends with its
    message (:func:`strerror`), or for a configuration that cannot be read
    with the system's reason, as ``velkproxy`` gives it.
    """

    def __init__(self, what: str, status: int, words: str | None = None) -> None:
        if words is None:
            super().__init__(what, status)
        else:
            super().__init__(what, status, words)
        self.what = what
        self.status = status
        self.words = strerror(status) if words is None else words

    def __str__(self) -> str:
        return f"{self.what}: {self.words}"
