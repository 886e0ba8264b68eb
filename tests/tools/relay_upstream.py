# SPDX-License-Identifier: MIT
# The relay tests' upstream proxy: on 127.0.0.1 PORT, it wants the Basic
# credential USER:PASSWORD that the file CREDENTIAL holds when given one
# (407 without it; the file, so that no command line shows it), answers
# "proxy" to a request in proxy form itself and tunnels a CONNECT to its
# target.  Each request is one line of LOG: "METHOD TARGET" and "ok" or
# "refused", so that a test sees which requests came this way.
import base64
import http.server
import select
import socket
import socketserver
import sys

port, log_path = int(sys.argv[1]), sys.argv[2]
credential = open(sys.argv[3]).read() if len(sys.argv) > 3 else None
log = open(log_path, "a", buffering=1)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def allowed(self):
        if credential is None:
            return True
        given = self.headers.get("Proxy-Authorization", "")
        wanted = "Basic " + base64.b64encode(credential.encode()).decode()
        return given == wanted

    def refuse(self):
        log.write(f"{self.command} {self.path} refused\n")
        self.send_response(407)
        self.send_header("Proxy-Authenticate", 'Basic realm="upstream"')
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_GET(self):
        if not self.allowed():
            return self.refuse()
        log.write(f"GET {self.path} ok\n")
        body = b"proxy\n"
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_CONNECT(self):
        if not self.allowed():
            return self.refuse()
        log.write(f"CONNECT {self.path} ok\n")
        host, _, target_port = self.path.rpartition(":")
        try:
            upstream = socket.create_connection((host.strip("[]"), int(target_port)), timeout=10)
        except OSError:
            self.send_response(502)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        self.send_response(200)
        self.end_headers()
        self.wfile.flush()
        sockets = [self.connection, upstream]
        while True:
            readable, _, _ = select.select(sockets, [], [], 20)
            if not readable:
                break
            for s in readable:
                data = s.recv(65536)
                if not data:
                    upstream.close()
                    return
                (upstream if s is self.connection else self.connection).sendall(data)
        upstream.close()

    def log_message(self, *args):
        pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


server = Server(("127.0.0.1", port), Handler)
print("ready", flush=True)
server.serve_forever()
