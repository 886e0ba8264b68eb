# SPDX-License-Identifier: MIT
"""An HTTP origin for the client tests: it answers each request with what it
received, as JSON, and redirects on /redirect?to=URL.

Run as a program inside a network namespace of the test's own
(``unshare --net``), it waits for its end of a veth pair, gives it the
address and the peer route, serves there (plain HTTP, and HTTPS with a
certificate when given one) and says "ready" on standard output; it stops
when its standard input closes.
"""

from __future__ import annotations

import argparse
import http.server
import json
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self) -> None:
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
        if self.path.startswith("/redirect"):
            self.send_response(302)
            self.send_header("Location", query["to"][0])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        body = json.dumps(
            {"path": self.path, "headers": dict(self.headers.items()), "client": self.client_address[0]}
        ).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, format: str, *args: object) -> None:
        pass


def serve(
    address: str, port: int, cert: str | None = None, key: str | None = None
) -> http.server.ThreadingHTTPServer:
    """Serves in a thread of its own, over TLS when given a certificate;
    stop with ``shutdown()``."""
    server = http.server.ThreadingHTTPServer((address, port), Handler)
    if cert is not None:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def ip(*args: str) -> None:
    subprocess.run(["ip", *args], check=True)


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--interface", required=True)
    parser.add_argument("--address", required=True)
    parser.add_argument("--peer", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--tls-port", type=int)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()
    for _ in range(1000):
        if subprocess.run(["ip", "link", "show", args.interface], capture_output=True).returncode == 0:
            break
        time.sleep(0.01)
    ip("link", "set", "lo", "up")
    ip("addr", "add", f"{args.address}/32", "peer", f"{args.peer}/32", "dev", args.interface)
    ip("link", "set", args.interface, "up")
    servers = [serve(args.address, args.port)]
    if args.tls_port is not None:
        servers.append(serve(args.address, args.tls_port, args.cert, args.key))
    print("ready", flush=True)
    sys.stdin.read()
    for server in servers:
        server.shutdown()
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
