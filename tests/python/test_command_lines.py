# SPDX-License-Identifier: MIT
"""velkproxy url over standard input: each answer out before the next line
comes, the messages among the answers in the lines' order, and a last line
without its newline answered."""

from __future__ import annotations

import os
import select
import subprocess

PROXIED = "proxy_enabled=yes\nhttp_host=proxy.test\nhttp_port=3128\n"


def read_line(fd: int, timeout: float = 10.0) -> bytes:
    got = b""
    while not got.endswith(b"\n"):
        ready, _, _ = select.select([fd], [], [], timeout)
        assert ready, f"no answer within {timeout} s, only {got!r}"
        chunk = os.read(fd, 1)
        assert chunk, f"the command ended after {got!r}"
        got += chunk
    return got


def test_each_answer_comes_before_the_next_line_is_written(conf, cli: str) -> None:
    conf.write(PROXIED)
    with subprocess.Popen([cli, "url"], stdin=subprocess.PIPE, stdout=subprocess.PIPE) as run:
        assert run.stdin is not None and run.stdout is not None
        for url, answer in [("http://203.0.113.7/", b"http://proxy.test:3128\n"),
                            ("http://10.1.2.3/", b"direct://\n"),
                            ("http://203.0.113.8/", b"http://proxy.test:3128\n")]:
            run.stdin.write(url.encode() + b"\n")
            run.stdin.flush()
            assert read_line(run.stdout.fileno()) == answer
        run.stdin.close()
        assert run.wait(10) == 0


def test_messages_follow_the_answers_before_them_on_one_stream(conf, cli: str) -> None:
    conf.write(PROXIED)
    lines = "http://203.0.113.7/\nnot a url\r\n\nhttp://10.1.2.3/"
    done = subprocess.run([cli, "url"], input=lines.encode(), stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, timeout=60)
    out = done.stdout.decode().split("\n")
    assert out[0] == "http://proxy.test:3128"
    assert out[1].startswith("velkproxy: ") and "not a url" in out[1], out
    assert out[2:] == ["", "direct://", ""], out
    assert done.returncode == 1
