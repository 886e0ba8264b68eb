# -*- coding: utf-8 -*-
# SPDX-License-Identifier: MIT
"""The Python binding, as the modules use it: its import, the value rules'
words and the one keyed save.

The binding's public names are used where it has them; the value check
alone goes through its private helper, and only here.
"""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import traceback

try:
    import velkproxy
    IMPORT_ERROR = None
except Exception:  # pylint: disable=broad-exception-caught  # the library, too, may be missing
    velkproxy = None
    IMPORT_ERROR = traceback.format_exc()


def refusal(key, value):
    """The library's words for `value` of `key` when its rules refuse it,
    else None.  A password is never echoed in them."""
    try:
        velkproxy._checked(key, value)  # pylint: disable=protected-access
    except velkproxy.VelkProxyError as error:
        if error.status == velkproxy.PROXY_ERR_PARAM:
            return error.what
        raise
    return None


def apply(mapping):
    """One save of every key of `mapping` (key: the text the file holds);
    raises velkproxy.VelkProxyError with the library's words."""
    if mapping:
        velkproxy.apply(dict(mapping))


def route(url):
    """The route for `url` without its credential: "direct" or the proxy's
    URL."""
    answer = velkproxy.proxy_url(url, with_credential=False)
    return answer if answer is not None else "direct"
