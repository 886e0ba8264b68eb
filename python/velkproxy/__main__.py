# SPDX-License-Identifier: MIT
"""``python3 -m velkproxy [URL...]``: the proxy of each URL, as ``velkproxy url``.

Prints ``direct://`` for a URL reached without a proxy, or
``http://HOST:PORT`` of its proxy; each line of standard input is a URL when
none is given.  With the proxy off, or no proxy host for the URL's type, the
answer is ``direct://`` whatever the host, a missing one included.  A URL
that cannot be decided, or a proxy whose values ``velkproxy set`` would
refuse, gives an empty line and a message on standard error, and the exit
status 1.
"""

from __future__ import annotations

import sys
from collections.abc import Iterable

from . import VelkProxyError, proxy_url
from ._queries import ROUTE_REFUSED

_USAGE = """\
Usage: python3 -m velkproxy [URL...]
For each URL, or each line of standard input when none is given, prints
direct:// when it is reached without a proxy, or http://HOST:PORT of the
proxy to use, as the proxy library decides and velkproxy url answers.  With
the proxy switched off, or without a proxy host for the URL's type, the
answer is direct:// whatever the host.  A URL that cannot be decided, or a
proxy whose values velkproxy set would refuse, gives an empty line and a
message on standard error; the exit status is then 1.
"""


def _urls(args: list[str]) -> Iterable[str]:
    if args:
        yield from args
        return
    # As bytes, so that a line ends only at a line feed (a CR before it
    # dropped) and a text that is not UTF-8 comes through, as for the command.
    for line in sys.stdin.buffer:
        url = line.removesuffix(b"\n").removesuffix(b"\r")
        if url:
            yield url.decode("utf-8", "surrogateescape")


def main(argv: list[str] | None = None) -> int:
    """Answers each URL; the exit status: 0, 1 when one failed, 2 for usage."""
    args = sys.argv[1:] if argv is None else argv
    if args and args[0] in ("-h", "--help"):
        sys.stdout.write(_USAGE)
        return 0
    if args and args[0] == "--":
        args = args[1:]
    elif args and args[0].startswith("-"):
        sys.stderr.write(f"velkproxy: unknown option '{args[0]}'; try --help\n")
        return 2
    ok = True
    for url in _urls(args):
        answer = ""
        refused = None
        try:
            proxy = proxy_url(url, with_credential=False)
            answer = "direct://" if proxy is None else proxy
        except VelkProxyError as error:
            # The command's words for a refused route, without the status.
            refused = error.what if error.what == ROUTE_REFUSED else str(error)
        if refused is not None:
            sys.stderr.write(f"velkproxy: {url}: {refused}\n")
            ok = False
        sys.stdout.buffer.write((answer + "\n").encode("utf-8", "surrogateescape"))
        # A script may wait for each answer before it writes the next line.
        sys.stdout.buffer.flush()
    return 0 if ok else 1


if __name__ == "__main__":
    try:
        status = main()
        sys.stdout.flush()
    except BrokenPipeError:
        sys.stderr.write("velkproxy: cannot write to standard output\n")
        status = 1
    sys.exit(status)
