# SPDX-License-Identifier: MIT
"""The relay's added time per request, and its helper's time per decision.

    velk-sandbox /usr/bin/python3 bench/relay/relay_bench.py \\
        --cli build/tools/velkproxy --loop build/python/velkproxy_url_loop \\
        --helper-loop build/bench/velkproxy_helper_loop

(`scripts/bench relay` runs it so.)  Inside the test sandbox, as root, on
loopback only: an origin (a small GET on port 80, a tunnel that answers a
line on port 443), an upstream proxy that wants a credential (tinyproxy on
127.0.0.1:8888) and `velkproxy relay --listen 127.0.0.1:3129`, ready when
it says so on $NOTIFY_SOCKET, with a private /run for its files.  Each
request opens a connection of its own, as a command-line client does, and
is timed from the connect to the last byte of the answer; the two ways (to
the upstream directly, with the credential, and through the relay, without
it) take turns in every round, so that the machine's drift falls on both.

The helper is found in the relay's generated configuration (its
external_acl_type line): it is run as the proxy runs it and given one line
at a time by a driver in C (velkproxy_helper_loop), as many as the
library's own loop (velkproxy_url_loop) makes of the helper's call
(VELKProxyGetProxyUrl) for the same URLs,
whose time per call is the figure beside it; the same lines given to
/bin/cat, which only hands each back, are the pipe's share of it.
"""

from __future__ import annotations

import argparse
import base64
import glob
import os
import shlex
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

USER = "bench"
PASSWORD = "Bench-Secret-7"
UPSTREAM = ("127.0.0.1", 8888)
RELAY = ("127.0.0.1", 3129)
ORIGIN_HOST = "origin.test"
GET_URL = f"http://{ORIGIN_HOST}/small"
CONNECT_TARGET = f"{ORIGIN_HOST}:443"

# The origin: a fixed small answer on port 80, one line back for one line
# on port 443 (what a tunnel carries is the client's affair).
ORIGIN = r"""
import socket, threading
def serve(port, handle):
    s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", port)); s.listen(256)
    while True:
        c, _ = s.accept()
        threading.Thread(target=handle, args=(c,), daemon=True).start()
def http(c):
    data = b""
    while b"\r\n\r\n" not in data:
        more = c.recv(65536)
        if not more: break
        data += more
    c.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok"); c.close()
def line(c):
    data = b""
    while not data.endswith(b"\n"):
        more = c.recv(65536)
        if not more: break
        data += more
    c.sendall(b"pong\n"); c.close()
threading.Thread(target=serve, args=(443, line), daemon=True).start()
serve(80, http)
"""


def fail(text: str) -> None:
    print(f"relay bench: {text}", file=sys.stderr)
    sys.exit(1)


def wait_listening(address, bound=15.0) -> None:
    deadline = time.monotonic() + bound
    while time.monotonic() < deadline:
        try:
            socket.create_connection(address, timeout=1).close()
            return
        except OSError:
            time.sleep(0.02)
    fail(f"nothing listens on {address[0]}:{address[1]}")


def read_all(s: socket.socket) -> bytes:
    data = b""
    while True:
        more = s.recv(65536)
        if not more:
            return data
        data += more


def read_head(s: socket.socket) -> bytes:
    data = b""
    while b"\r\n\r\n" not in data:
        more = s.recv(65536)
        if not more:
            break
        data += more
    return data


def auth_header(with_credential: bool) -> bytes:
    if not with_credential:
        return b""
    token = base64.b64encode(f"{USER}:{PASSWORD}".encode()).decode()
    return f"Proxy-Authorization: Basic {token}\r\n".encode()


def timed_get(proxy, with_credential: bool) -> float:
    request = (f"GET {GET_URL} HTTP/1.1\r\nHost: {ORIGIN_HOST}\r\n".encode() +
               auth_header(with_credential) + b"Connection: close\r\n\r\n")
    start = time.perf_counter_ns()
    with socket.create_connection(proxy) as s:
        s.sendall(request)
        answer = read_all(s)
    took = time.perf_counter_ns() - start
    if not answer.startswith(b"HTTP/1.") or b" 200 " not in answer.split(b"\r\n", 1)[0] \
            or not answer.endswith(b"ok"):
        fail(f"GET through {proxy[0]}:{proxy[1]} answered {answer[:200]!r}")
    return took / 1e6


def timed_connect(proxy, with_credential: bool) -> float:
    request = (f"CONNECT {CONNECT_TARGET} HTTP/1.1\r\nHost: {CONNECT_TARGET}\r\n".encode() +
               auth_header(with_credential) + b"\r\n")
    start = time.perf_counter_ns()
    with socket.create_connection(proxy) as s:
        s.sendall(request)
        head = read_head(s)
        if b" 200 " not in head.split(b"\r\n", 1)[0]:
            fail(f"CONNECT through {proxy[0]}:{proxy[1]} answered {head[:200]!r}")
        s.sendall(b"ping\n")
        answer = read_all(s)
    took = time.perf_counter_ns() - start
    if not answer.endswith(b"pong\n"):
        fail(f"the tunnel through {proxy[0]}:{proxy[1]} carried {answer[:200]!r}")
    return took / 1e6


def percentile(values, p: float) -> float:
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


def start_relay(cli: str, work: str) -> subprocess.Popen:
    notify = os.path.join(work, "notify")
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    listener.bind(notify)
    listener.settimeout(60)
    log = open(os.path.join(work, "relay.log"), "w")
    env = dict(os.environ, NOTIFY_SOCKET=notify)
    relay = subprocess.Popen([cli, "relay", "--listen", f"{RELAY[0]}:{RELAY[1]}"],
                             stdout=log, stderr=subprocess.STDOUT, env=env)
    try:
        while True:
            message = listener.recv(4096).decode(errors="replace")
            if "READY=1" in message.split("\n"):
                break
    except socket.timeout:
        relay.kill()
        fail("the relay did not say READY=1 within 60 s; its log: " +
             open(os.path.join(work, "relay.log")).read()[-2000:])
    finally:
        listener.close()
    return relay


# What the proxy puts in a helper's line for each format code, for a GET of
# GET_URL and a CONNECT of CONNECT_TARGET; unknown codes get "-".
def helper_fields(method: str) -> dict:
    connect = method == "CONNECT"
    host, port = (ORIGIN_HOST, "443") if connect else (ORIGIN_HOST, "80")
    uri = CONNECT_TARGET if connect else GET_URL
    values = {
        "URI": uri, "ru": uri, ">ru": uri,
        "DST": host, ">rd": host, "<rd": host,
        "PORT": port, ">rP": port,
        "METHOD": method, "rm": method, ">rm": method,
        "PROTO": "-" if connect else "http", ">rs": "-" if connect else "http",
        "PATH": "" if connect else "/small", ">rp": "" if connect else "/small",
        "SRC": "127.0.0.1", ">a": "127.0.0.1", "SRCPORT": "40000", ">p": "40000",
        "MYADDR": RELAY[0], ">la": RELAY[0], "MYPORT": str(RELAY[1]), ">lp": str(RELAY[1]),
    }
    return values


def helper_line(format_codes, method: str, unknown: set) -> str:
    values = helper_fields(method)
    fields = []
    for code in format_codes:
        name = code.lstrip("%").split("{", 1)[0]
        if name not in values:
            unknown.add(code)
        fields.append(values.get(name, "-"))
    return " ".join(fields)


def find_helper():
    """The helper's command, its format codes and its concurrency, from the
    relay's generated configuration."""
    for path in sorted(glob.glob("/run/velkproxy/relay/**/*.conf", recursive=True)):
        for raw in open(path, errors="replace"):
            words = shlex.split(raw, comments=True)
            if not words or words[0] != "external_acl_type":
                continue
            concurrency = 0
            rest = words[2:]
            while rest and "=" in rest[0] and not rest[0].startswith("%"):
                key, value = rest[0].split("=", 1)
                if key == "concurrency":
                    concurrency = int(value)
                rest = rest[1:]
            codes = []
            while rest and rest[0].startswith("%"):
                codes.append(rest[0])
                rest = rest[1:]
            if rest:
                return rest, codes, concurrency, path
    return None


def time_helper(driver: str, command, codes, concurrency, method: str,
                count: int) -> tuple[float, str]:
    unknown: set = set()
    line = helper_line(codes, method, unknown)
    if unknown:
        print(f"relay bench: the helper's codes {sorted(unknown)} are given as '-'")
    if concurrency:
        line = "0 " + line
    out = subprocess.run([driver, line, str(count)] + command, capture_output=True, text=True)
    if out.returncode != 0:
        fail(f"the helper {command} on {line!r}: {out.stderr.strip()}")
    nanoseconds, answer = (out.stdout.split("\n") + [""])[:2]
    return float(nanoseconds) / 1000, answer


def library_loop(loop: str, url: str, count: int) -> float:
    # The helper's own call, whose answer holds the credential.
    out = subprocess.run([loop, url, str(count), "proxy-url"], capture_output=True, text=True,
                         check=True)
    return float(out.stdout.strip()) / 1000


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cli", required=True, help="the built velkproxy")
    parser.add_argument("--loop", required=True, help="the built velkproxy_url_loop")
    parser.add_argument("--helper-loop", required=True, help="the built velkproxy_helper_loop")
    parser.add_argument("--requests", type=int, default=2000, help="requests a way and kind")
    parser.add_argument("--rounds", type=int, default=20)
    parser.add_argument("--decisions", type=int, default=20000)
    args = parser.parse_args()
    if not os.environ.get("VELKPROXY_TEST_SANDBOX") or os.geteuid() != 0:
        fail("run me as root inside velk-sandbox (scripts/bench relay)")
    if subprocess.run([args.cli, "relay", "--help"], capture_output=True).returncode != 0:
        fail(f"{args.cli} has no relay verb")

    work = tempfile.mkdtemp(prefix="relay-bench.")
    # The relay's files in a /run of the sandbox's own mount namespace.
    subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=755", "tmpfs", "/run"], check=True)
    with open("/etc/hosts", "w") as f:
        f.write(f"127.0.0.1 localhost\n127.0.0.1 {ORIGIN_HOST}\n")
    with open("/etc/nsswitch.conf", "w") as f:
        f.write("hosts: files\n")
    # Everything through the upstream, which wants the credential.
    with open("/etc/proxy.conf", "w") as f:
        f.write(f"proxy_enabled=yes\nbypass_enabled=no\nhttp_host={UPSTREAM[0]}\n"
                f"http_port={UPSTREAM[1]}\nauth_enabled=yes\nproxy_user={USER}\n"
                f"proxy_pwd={PASSWORD}\n")
    # Readable by the proxy's user too, whatever group the helper gets: the
    # figures are of time, not of who may read.
    os.chmod("/etc/proxy.conf", 0o644)
    if os.path.exists("/tmp/velkproxy.conf"):
        os.unlink("/tmp/velkproxy.conf")
    with open(os.path.join(work, "tinyproxy.conf"), "w") as f:
        f.write(f"Port {UPSTREAM[1]}\nListen {UPSTREAM[0]}\nTimeout 30\nLogLevel Warning\n"
                f"MaxClients 256\nAllow 127.0.0.1\nBasicAuth {USER} {PASSWORD}\n")

    children = []
    relay = None
    try:
        children.append(subprocess.Popen([sys.executable, "-c", ORIGIN]))
        children.append(subprocess.Popen(["tinyproxy", "-d", "-c",
                                          os.path.join(work, "tinyproxy.conf")],
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        for address in (("127.0.0.1", 80), ("127.0.0.1", 443), UPSTREAM):
            wait_listening(address)
        relay = start_relay(args.cli, work)

        kinds = {"small GET": timed_get, "CONNECT": timed_connect}
        ways = {"upstream": (UPSTREAM, True), "relay": (RELAY, False)}
        times = {(k, w): [] for k in kinds for w in ways}
        per_round = max(1, args.requests // args.rounds)
        for kind, timed in kinds.items():
            for way, (proxy, credential) in ways.items():
                for _ in range(50):  # warm both paths up
                    timed(proxy, credential)
        for r in range(args.rounds):
            order = list(ways.items()) if r % 2 == 0 else list(reversed(ways.items()))
            for kind, timed in kinds.items():
                for way, (proxy, credential) in order:
                    times[(kind, way)] += [timed(proxy, credential) for _ in range(per_round)]

        print(f"relay bench: {per_round * args.rounds} requests a way and kind, "
              f"{args.rounds} rounds, a connection each; milliseconds")
        print(f"{'':12} {'upstream p50':>13} {'p99':>7} {'relay p50':>10} {'p99':>7} "
              f"{'added p50':>10} {'p99':>7}")
        for kind in kinds:
            up, via = times[(kind, "upstream")], times[(kind, "relay")]
            u50, u99, v50, v99 = (percentile(up, 50), percentile(up, 99),
                                  percentile(via, 50), percentile(via, 99))
            print(f"{kind:12} {u50:13.3f} {u99:7.3f} {v50:10.3f} {v99:7.3f} "
                  f"{v50 - u50:+10.3f} {v99 - u99:+7.3f}")
        print("target: the relay's added p50 under 0.5 ms")

        found = find_helper()
        if found is None:
            print("relay bench: no external_acl_type in /run/velkproxy/relay: "
                  "the helper's figure is left out")
        else:
            command, codes, concurrency, path = found
            # The decisions on one CPU, the driver's, the helper's and the
            # loop's alike (the last, as scripts/bench pins its figures), so
            # that each line is handed over without waking another CPU.
            cpu = int(os.environ.get("BENCH_CPU", os.cpu_count() - 1))
            os.sched_setaffinity(0, {cpu})
            print(f"helper: {' '.join(command)} ({path}: {' '.join(codes)}"
                  f"{', concurrency=%d' % concurrency if concurrency else ''}), on CPU {cpu}")
            for method, url in (("GET", GET_URL), ("CONNECT", f"https://{CONNECT_TARGET}/")):
                # The three take turns, so that the machine's drift falls on
                # each; the pipe's share is the same lines through a program
                # that only gives each back.
                helper_runs, floor_runs, library_runs = [], [], []
                for _ in range(5):
                    helper_runs.append(time_helper(args.helper_loop, command, codes,
                                                   concurrency, method, args.decisions))
                    floor_runs.append(time_helper(args.helper_loop, ["/bin/cat"], codes,
                                                  concurrency, method, args.decisions)[0])
                    library_runs.append(library_loop(args.loop, url, args.decisions))
                helper_us = statistics.median(us for us, _ in helper_runs)
                answer = helper_runs[-1][1]
                floor_us = statistics.median(floor_runs)
                library_us = statistics.median(library_runs)
                print(f"helper {method:8} {helper_us:8.2f} us a decision ({answer!r}); "
                      f"library loop {library_us:8.2f} us; ratio {helper_us / library_us:.2f} "
                      f"(target 1.1)")
                print(f"       {'':8} pipe floor {floor_us:8.2f} us (/bin/cat); without it "
                      f"{helper_us - floor_us:8.2f} us, ratio "
                      f"{(helper_us - floor_us) / library_us:.2f}")
    finally:
        if relay is not None:
            relay.send_signal(signal.SIGTERM)
            try:
                status = relay.wait(timeout=30)
                print(f"relay: SIGTERM, exit status {status}")
            except subprocess.TimeoutExpired:
                relay.kill()
                print("relay: did not stop within 30 s of SIGTERM; killed")
        for child in children:
            child.kill()
            child.wait()


if __name__ == "__main__":
    main()
