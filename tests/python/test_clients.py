# SPDX-License-Identifier: MIT
"""Real urllib and requests requests, following the library: through a real
tinyproxy (HTTP forwarded, HTTPS tunnelled) to an origin on a "public"
address in a network namespace of the test's own, and straight to an origin
on loopback.

Traffic goes only to loopback and to that namespace: the origin's end of a
veth pair holds 198.51.100.10/32, the test's end 203.0.113.1/32 with a peer
route to it, so the origin is on no local subnet and is decided "proxy".
"""

from __future__ import annotations

import json
import os
import pathlib
import socket
import ssl
import subprocess
import sys
import time
import urllib.error
import urllib.parse
import urllib.request
from collections.abc import Callable, Iterator
from dataclasses import dataclass
from typing import Any

import pytest

import origin
import velkproxy
from conftest import ip

ORIGIN_ADDRESS = "198.51.100.10"
CLIENT_ADDRESS = "203.0.113.1"
ORIGIN_PORT = 8080
TLS_PORT = 8443
ORIGIN = f"http://{ORIGIN_ADDRESS}:{ORIGIN_PORT}"


@pytest.fixture(scope="module")
def certificate(tmp_path_factory: pytest.TempPathFactory) -> tuple[str, str]:
    """A self-signed certificate of the origin's address, and its key."""
    directory = tmp_path_factory.mktemp("tls")
    cert, key = str(directory / "origin.pem"), str(directory / "origin.key")
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
         "-nodes", "-days", "2", "-subj", f"/CN={ORIGIN_ADDRESS}",
         "-addext", f"subjectAltName=IP:{ORIGIN_ADDRESS}", "-keyout", key, "-out", cert],
        check=True, capture_output=True,
    )
    return cert, key


@pytest.fixture(scope="module")
def public_origin(certificate: tuple[str, str]) -> Iterator[str]:
    child = subprocess.Popen(
        ["unshare", "--net", "--", sys.executable, origin.__file__, "--interface", "vo",
         "--address", ORIGIN_ADDRESS, "--peer", CLIENT_ADDRESS, "--port", str(ORIGIN_PORT),
         "--tls-port", str(TLS_PORT), "--cert", certificate[0], "--key", certificate[1]],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
    )
    try:
        wait_own_namespace(child.pid)
        ip("link", "add", "vc", "type", "veth", "peer", "name", "vo", "netns", str(child.pid))
        ip("addr", "add", f"{CLIENT_ADDRESS}/32", "peer", f"{ORIGIN_ADDRESS}/32", "dev", "vc")
        ip("link", "set", "vc", "up")
        assert child.stdout is not None and child.stdout.readline() == "ready\n"
        wait_listening(ORIGIN_ADDRESS, ORIGIN_PORT)
        yield ORIGIN
    finally:
        child.communicate(timeout=30)
        subprocess.run(["ip", "link", "del", "vc"], capture_output=True)


@pytest.fixture(scope="module")
def local_origin() -> Iterator[str]:
    server = origin.serve("127.0.0.1", 0)
    yield f"http://127.0.0.1:{server.server_address[1]}"
    server.shutdown()
    server.server_close()


def wait_own_namespace(pid: int) -> None:
    """Waits until `pid` has left this network namespace for its own."""
    ours = os.readlink("/proc/self/ns/net")
    for _ in range(500):
        if os.readlink(f"/proc/{pid}/ns/net") != ours:
            return
        time.sleep(0.01)
    raise AssertionError("the origin never entered a network namespace of its own")


def wait_listening(address: str, port: int) -> None:
    for _ in range(500):
        try:
            socket.create_connection((address, port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.01)
    raise AssertionError(f"nothing listens on {address}:{port}")


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return int(s.getsockname()[1])


@dataclass
class Proxy:
    port: int
    log: pathlib.Path

    def served(self, path: str) -> bool:
        """Whether the proxy's log names a request for `path`."""
        return path in self.log.read_text(errors="replace")


def start_proxy(directory: pathlib.Path, name: str, auth: str | None) -> tuple[Proxy, Any]:
    port = free_port()
    log = directory / f"{name}.log"
    config = directory / f"{name}.conf"
    config.write_text(
        f"Port {port}\nListen 127.0.0.1\nTimeout 20\nMaxClients 50\nAllow 127.0.0.1\n"
        f"LogFile \"{log}\"\nLogLevel Connect\n"
        + (f"BasicAuth {auth}\n" if auth else "")
    )
    process = subprocess.Popen(["tinyproxy", "-d", "-c", str(config)],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_listening("127.0.0.1", port)
    assert process.poll() is None
    return Proxy(port, log), process


@pytest.fixture(scope="module")
def proxies(tmp_path_factory: pytest.TempPathFactory) -> Iterator[dict[str, Proxy]]:
    directory = tmp_path_factory.mktemp("tinyproxy")
    started = {name: start_proxy(directory, name, auth)
               for name, auth in [("open", None), ("auth", "ops s3cret")]}
    yield {name: proxy for name, (proxy, _) in started.items()}
    for _, process in started.values():
        process.terminate()
        process.wait(timeout=30)


def use_proxy(conf: Any, proxy: Proxy, user: str = "", password: str = "") -> None:
    auth = "yes" if user else "no"
    conf.write(
        f"proxy_enabled=yes\nhttp_host=127.0.0.1\nhttp_port={proxy.port}\n"
        f"auth_enabled={auth}\nproxy_user={user}\nproxy_pwd={password}\n"
    )


def via_urllib(url: str, cafile: str | None = None) -> tuple[int, dict[str, Any]]:
    tls = urllib.request.HTTPSHandler(context=ssl.create_default_context(cafile=cafile))
    opener = urllib.request.build_opener(velkproxy.VelkProxyHandler(), tls)
    try:
        with opener.open(url, timeout=30) as response:
            return response.status, json.load(response)
    except urllib.error.HTTPError as error:
        return error.code, {}


def via_requests_mapping(url: str, cafile: str | None = None) -> tuple[int, dict[str, Any]]:
    import requests

    response = requests.get(
        url, proxies=velkproxy.requests_proxies(url), timeout=30, verify=cafile or True
    )
    return response.status_code, response.json() if response.ok else {}


def via_requests_session(url: str, cafile: str | None = None) -> tuple[int, dict[str, Any]]:
    with velkproxy.VelkProxySession() as session:
        response = session.get(url, timeout=30, verify=cafile or True)
        return response.status_code, response.json() if response.ok else {}


CLIENTS: dict[str, Callable[..., tuple[int, dict[str, Any]]]] = {
    "urllib": via_urllib,
    "requests-mapping": via_requests_mapping,
    "requests-session": via_requests_session,
}
# Only these decide again for the target of a redirect.
REDIRECTING = ["urllib", "requests-session"]


def header(answer: dict[str, Any], name: str) -> str | None:
    for key, value in answer["headers"].items():
        if key.lower() == name.lower():
            return str(value)
    return None


@pytest.fixture
def misleading_environment(monkeypatch: pytest.MonkeyPatch, proxies: dict[str, Proxy]) -> None:
    """Proxy variables that say the opposite of the library."""
    wrong = f"http://127.0.0.1:{proxies['open'].port}"
    for name in ("http_proxy", "HTTP_PROXY", "all_proxy"):
        monkeypatch.setenv(name, wrong)
    for name in ("no_proxy", "NO_PROXY"):
        monkeypatch.setenv(name, ORIGIN_ADDRESS)


@pytest.mark.parametrize("client", sorted(CLIENTS))
def test_a_public_origin_is_reached_through_the_proxy(
    client: str, conf: Any, proxies: dict[str, Proxy], public_origin: str,
    misleading_environment: None,
) -> None:
    use_proxy(conf, proxies["open"])
    path = f"/public/{client}"
    status, answer = CLIENTS[client](public_origin + path)
    assert status == 200
    assert "tinyproxy" in (header(answer, "Via") or "")
    assert answer["client"] == CLIENT_ADDRESS
    assert proxies["open"].served(path)


@pytest.mark.parametrize("client", sorted(CLIENTS))
def test_the_credential_goes_to_the_proxy_alone(
    client: str, conf: Any, proxies: dict[str, Proxy], public_origin: str
) -> None:
    path = f"/auth/{client}"
    use_proxy(conf, proxies["auth"], "ops", "wrong")
    # Refused by the proxy (tinyproxy answers 401 rather than 407).
    assert CLIENTS[client](public_origin + path)[0] in (401, 407)
    use_proxy(conf, proxies["auth"], "ops", "s3cret")
    status, answer = CLIENTS[client](public_origin + path)
    assert status == 200
    assert "tinyproxy" in (header(answer, "Via") or "")
    assert header(answer, "Proxy-Authorization") is None


@pytest.mark.parametrize("client", sorted(CLIENTS))
def test_https_tunnels_through_the_https_proxy_with_the_credential(
    client: str, conf: Any, proxies: dict[str, Proxy], public_origin: str,
    certificate: tuple[str, str],
) -> None:
    conf.write(
        f"proxy_enabled=yes\nadv_enabled=yes\nhttp_host=127.0.0.1\n"
        f"http_port={proxies['open'].port}\nhttps_host=127.0.0.1\n"
        f"https_port={proxies['auth'].port}\nauth_enabled=yes\nproxy_user=ops\n"
        f"proxy_pwd=s3cret\n"
    )
    # The tunnel's request names no path: only the log's new lines tell.
    before = {name: proxy.log.stat().st_size for name, proxy in proxies.items()}
    path = f"/tls/{client}"
    status, answer = CLIENTS[client](f"https://{ORIGIN_ADDRESS}:{TLS_PORT}{path}", certificate[0])
    assert (status, answer["path"]) == (200, path)
    assert header(answer, "Proxy-Authorization") is None
    new = {name: proxy.log.read_bytes()[before[name]:] for name, proxy in proxies.items()}
    assert f"CONNECT {ORIGIN_ADDRESS}:{TLS_PORT}".encode() in new["auth"]
    assert new["open"] == b""


@pytest.mark.parametrize("client", sorted(CLIENTS))
def test_a_bypassed_origin_is_reached_directly(
    client: str, conf: Any, proxies: dict[str, Proxy], local_origin: str,
    monkeypatch: pytest.MonkeyPatch,
) -> None:
    use_proxy(conf, proxies["auth"], "ops", "s3cret")
    for name in ("http_proxy", "all_proxy"):
        monkeypatch.setenv(name, f"http://127.0.0.1:{proxies['open'].port}")
    monkeypatch.delenv("no_proxy", raising=False)
    path = f"/local/{client}"
    status, answer = CLIENTS[client](local_origin + path)
    assert status == 200
    assert header(answer, "Via") is None and header(answer, "Proxy-Authorization") is None
    assert not proxies["open"].served(path) and not proxies["auth"].served(path)


@pytest.mark.parametrize("client", REDIRECTING)
def test_a_redirect_is_decided_again(
    client: str, conf: Any, proxies: dict[str, Proxy], public_origin: str, local_origin: str
) -> None:
    use_proxy(conf, proxies["auth"], "ops", "s3cret")
    target = f"{local_origin}/moved/{client}"
    status, answer = CLIENTS[client](f"{public_origin}/redirect?to={target}")
    assert status == 200
    assert answer["path"] == f"/moved/{client}"
    assert header(answer, "Via") is None and header(answer, "Proxy-Authorization") is None
    assert proxies["auth"].served("/redirect?to=")


def test_an_undecidable_url_raises_in_each_client(
    conf: Any, proxies: dict[str, Proxy], public_origin: str, broken_listing: None
) -> None:
    import requests

    use_proxy(conf, proxies["open"])
    url = f"{public_origin}/undecidable"
    with pytest.raises(velkproxy.VelkProxyError):
        velkproxy.proxy_for(url)
    with pytest.raises(urllib.error.URLError) as raised:
        via_urllib(url)
    assert isinstance(raised.value.reason, velkproxy.VelkProxyError)
    with pytest.raises(requests.exceptions.ProxyError):
        via_requests_session(url)
    with pytest.raises(velkproxy.VelkProxyError):
        velkproxy.requests_proxies(url)


def test_the_binding_imports_urllib_and_requests_only_when_used(conf: Any) -> None:
    conf.write("proxy_enabled=yes\nhttp_host=proxy.test\nhttp_port=3128\n")
    code = (
        "import sys, velkproxy\n"
        "assert not {'urllib.request', 'base64', 'requests'} & set(sys.modules)\n"
        "import urllib.request\n"
        "urllib.request.build_opener(velkproxy.VelkProxyHandler())\n"
        "assert velkproxy.requests_proxies('http://203.0.113.7/') == "
        "{'http': 'http://proxy.test:3128'}\n"
        "assert 'requests' not in sys.modules\n"
        "velkproxy.VelkProxySession\n"
        "assert 'requests' in sys.modules\n"
    )
    subprocess.run([sys.executable, "-c", code], check=True, env=dict(os.environ), timeout=60)


def flipping(states: list[dict[str, str]]) -> subprocess.Popen[str]:
    """Another process that saves the states in turn, each in one save, until
    its standard input closes."""
    program = (
        "import sys, velkproxy\n"
        f"states = {states!r}\n"
        "print('ready', flush=True)\n"
        "import select\n"
        "i = 0\n"
        "while not select.select([sys.stdin], [], [], 0)[0]:\n"
        "    velkproxy.apply(states[i % len(states)])\n"
        "    i += 1\n"
    )
    env = dict(os.environ, PYTHONPATH=str(pathlib.Path(velkproxy.__file__).parent.parent))
    child = subprocess.Popen([sys.executable, "-c", program], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, text=True, env=env)
    assert child.stdout is not None and child.stdout.readline() == "ready\n"
    return child


def two_reads(url: str) -> str | None:
    """The route as the binding built it before, from the address query and
    then the credential query: two readings of the configuration."""
    host_port = velkproxy.proxy_for(url)
    if host_port is None:
        return None
    pair = velkproxy.credential()
    userinfo = ":".join(urllib.parse.quote(p, safe="") for p in pair) + "@" if pair else ""
    return f"http://{userinfo}{host_port}"


def via_two_reads(url: str) -> int:
    """A request through the route of `two_reads`, for comparison."""
    route = two_reads(url)
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({"http": route} if route else {}))
    try:
        with opener.open(url, timeout=30) as response:
            response.read()
            return int(response.status)
    except urllib.error.HTTPError as error:
        error.close()
        return int(error.code)


def test_the_route_never_mixes_two_configurations(
    conf: Any, proxies: dict[str, Proxy], public_origin: str
) -> None:
    auth, open_ = proxies["auth"], proxies["open"]
    states = [
        {"proxy_enabled": "yes", "auth_enabled": "yes", "proxy_user": "ops",
         "proxy_pwd": "s3cret", "http_host": "127.0.0.1", "http_port": str(auth.port)},
        {"proxy_enabled": "yes", "auth_enabled": "no", "proxy_user": "ops",
         "proxy_pwd": "wrong", "http_host": "127.0.0.1", "http_port": str(open_.port)},
        {"proxy_enabled": "no", "auth_enabled": "yes", "proxy_user": "ops",
         "proxy_pwd": "wrong", "http_host": "127.0.0.1", "http_port": str(auth.port)},
    ]
    whole = {f"http://ops:s3cret@127.0.0.1:{auth.port}", f"http://127.0.0.1:{open_.port}", None}
    conf.write("")
    url = public_origin + "/flip"
    flipper = flipping(states)
    try:
        answers = {"one call": 0, "two reads": 0}
        mixed = {"one call": 0, "two reads": 0}
        refused = {"one call": 0, "two reads": 0}
        for _ in range(400):
            for name, route in (("one call", velkproxy.proxy_url), ("two reads", two_reads)):
                answers[name] += 1
                mixed[name] += route(url) not in whole
        # Real requests through the handler: a proxy asked with a credential
        # of another configuration (or none) refuses.
        for _ in range(200):
            refused["one call"] += via_urllib(url)[0] in (401, 407)
            refused["two reads"] += via_two_reads(url) in (401, 407)
    finally:
        flipper.communicate(timeout=30)
    print(f"\nswitch-flipping run: {answers} answers, mixing two configurations: {mixed}; "
          f"requests refused by the proxy in 200: {refused}")
    assert flipper.returncode == 0
    assert mixed["one call"] == 0
    assert refused["one call"] == 0


def readme_example(build_dir: pathlib.Path, tmp_path: pathlib.Path) -> pathlib.Path:
    """The README's C example, built against the library of the build."""
    root = pathlib.Path(__file__).resolve().parent.parent.parent
    readme = (root / "README.md").read_text()
    start = readme.index("```c updater.c\n") + len("```c updater.c\n")
    source = readme[start:readme.index("```", start)]
    program = tmp_path / "updater"
    subprocess.run(
        ["cc", "-std=c11", "-Wall", "-Werror", "-x", "c", "-", f"-I{root / 'include'}",
         f"-L{build_dir / 'src'}", "-lvelkproxy", "-lcurl", "-o", str(program)],
        input=source, text=True, check=True, capture_output=True,
    )
    print(f"\nREADME example: {len(source.splitlines())} lines")
    return program


def test_the_readme_updater_follows_route_and_credential(
    conf: Any, proxies: dict[str, Proxy], public_origin: str, local_origin: str,
    build_dir: pathlib.Path, tmp_path: pathlib.Path,
) -> None:
    program = readme_example(build_dir, tmp_path)
    # The environment names the open proxy; the example must not use it.
    env = dict(os.environ, LD_LIBRARY_PATH=str(build_dir / "src"),
               http_proxy=f"http://127.0.0.1:{proxies['open'].port}",
               https_proxy=f"http://127.0.0.1:{proxies['open'].port}", no_proxy="")

    def run(url: str) -> tuple[int, dict[str, Any]]:
        done = subprocess.run([str(program), url], env=env, capture_output=True, text=True,
                              timeout=60)
        return done.returncode, json.loads(done.stdout) if done.stdout else {}

    use_proxy(conf, proxies["auth"], "ops", "s3cret")
    status, answer = run(public_origin + "/updater/proxied")
    assert status == 0
    assert "tinyproxy" in (header(answer, "Via") or "")
    assert proxies["auth"].served("/updater/proxied")
    assert header(answer, "Proxy-Authorization") is None
    # A wrong credential is refused by the proxy: the program fails.
    use_proxy(conf, proxies["auth"], "ops", "wrong")
    assert run(public_origin + "/updater/refused")[0] == 1
    # A bypassed origin directly, in spite of the environment's proxy.
    use_proxy(conf, proxies["auth"], "ops", "s3cret")
    status, answer = run(local_origin + "/updater/direct")
    assert status == 0
    assert header(answer, "Via") is None
    assert not proxies["open"].served("/updater/direct")
    # The proxy switched off: the public origin directly too.
    conf.write("proxy_enabled=no\n")
    status, answer = run(public_origin + "/updater/off")
    assert status == 0
    assert header(answer, "Via") is None
    assert not proxies["open"].served("/updater/off")
