# -*- coding: utf-8 -*-
# SPDX-License-Identifier: MIT
"""The file's reading as the library reads it, and the key table against
the binding's, which the library's own table writes."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import pytest

from velkproxy import _keys

from ansible_collections.velkproxy.appliance.plugins.module_utils import proxy_conf


@pytest.mark.parametrize("text,key,loaded", [
    ("", "http_port", "80"),
    ("", "bypass_enabled", True),
    ("proxy_enabled=Yes\n", "proxy_enabled", True),
    ("proxy_enabled=on\n", "proxy_enabled", False),
    ("http_port=1\nhttp_port=2", "http_port", "2"),
    ("http_host=a\0b\n", "http_host", "a"),
    ("http_host\nhttp_host = x\n", "http_host", ""),
    ("no_proxy=a=b\n", "no_proxy", "a=b"),
])
def test_values_load_as_the_library_loads_them(text, key, loaded):
    assert proxy_conf.loaded(proxy_conf.parse(text))[key] == loaded


def test_the_table_is_the_librarys():
    library = {row[0]: row[4] for row in _keys.KEYS}
    ours = {key: missing for _, key, _, missing in proxy_conf.OPTIONS}
    assert ours == library
