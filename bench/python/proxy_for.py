# SPDX-License-Identifier: MIT
"""The cost of one ``velkproxy.proxy_for`` from Python beside the C call.

Run inside the test sandbox, with the built library and the C loop:

    build/tests/velk-sandbox env LD_LIBRARY_PATH=build/src PYTHONPATH=build/python/package \\
        /usr/bin/python3 bench/python/proxy_for.py build/python/velkproxy_url_loop

For a proxied public and a bypassed private literal, with one veth
interface, it times in interleaved rounds the C library's own loop of
VELKProxyGetAddrByUrl, the bare ctypes call with a ready buffer, and
proxy_for, and prints the medians (microseconds per call) and the ratios
to the C call.
"""

from __future__ import annotations

import argparse
import ctypes
import os
import statistics
import subprocess
import time
from collections.abc import Callable

import velkproxy

URLS = {"proxied public literal": "http://203.0.113.7/", "bypassed private literal": "http://10.1.2.3/"}


def setup() -> None:
    if os.environ.get("VELKPROXY_TEST_SANDBOX") is None:
        raise SystemExit("run inside the test sandbox: build/tests/velk-sandbox ...")
    with open("/etc/proxy.conf", "w") as conf:
        conf.write("proxy_enabled=yes\nhttp_host=proxy.test\nhttp_port=3128\n")
    for args in (
        ["link", "add", "vb0", "type", "veth", "peer", "name", "vb1"],
        ["addr", "add", "198.51.100.1/24", "dev", "vb0"],
        ["link", "set", "vb0", "up"],
        ["link", "set", "vb1", "up"],
    ):
        subprocess.run(["ip", *args], check=True)
    time.sleep(0.2)


def per_call_us(function: Callable[[str], object], url: str, count: int) -> float:
    start = time.perf_counter_ns()
    for _ in range(count):
        function(url)
    return (time.perf_counter_ns() - start) / count / 1000


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("loop", help="the built velkproxy_url_loop")
    parser.add_argument("--count", type=int, default=20000)
    parser.add_argument("--rounds", type=int, default=7)
    args = parser.parse_args()
    setup()

    lib = ctypes.CDLL("libvelkproxy.so.4")
    lib.VELKProxyGetAddrByUrl.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int]
    buf = ctypes.create_string_buffer(256)

    def bare(url: str) -> int:
        return int(lib.VELKProxyGetAddrByUrl(url.encode(), buf, 256))

    print(f"{'figure':<28} {'C us':>8} {'ctypes us':>10} {'proxy_for us':>13} {'ratio':>6}")
    for name, url in URLS.items():
        c, raw, binding = [], [], []
        for _ in range(args.rounds):
            out = subprocess.run(
                [args.loop, url, str(args.count)], check=True, capture_output=True, text=True
            ).stdout
            c.append(float(out) / 1000)
            raw.append(per_call_us(bare, url, args.count))
            binding.append(per_call_us(velkproxy.proxy_for, url, args.count))
        cm, rm, bm = (statistics.median(x) for x in (c, raw, binding))
        print(f"{name:<28} {cm:8.1f} {rm:10.1f} {bm:13.1f} {bm / cm:6.2f}")


if __name__ == "__main__":
    main()
