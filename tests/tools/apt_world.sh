# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# What the apt tests share, sourced by them: the failure, apt's own world in
# a folder of the test's, and a listener on loopback that stands in for a
# proxy.

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# apt's folders, status and apt.conf in DIR, the folders apt writes given
# to _apt, with FOLDER... beside them; apt.conf is read before any other
# file, so that the machine's own are never read, and takes more lines after.
#   make_apt_world DIR [FOLDER...]
make_apt_world() {
  local apt=$1
  shift
  mkdir -p "$apt/etc/apt.conf.d" "$apt/etc/preferences.d" "$apt/etc/sources.list.d" \
    "$apt/state/lists/partial" "$apt/cache/archives/partial"
  touch "$apt/status"
  cat >"$apt/apt.conf" <<CONF
Dir::Etc "$apt/etc";
Dir::State "$apt/state";
Dir::State::status "$apt/status";
Dir::Cache "$apt/cache";
Acquire::Retries "0";
Acquire::http::Timeout "10";
Acquire::Languages "none";
CONF
  # apt runs its methods, and so the detection, as _apt; a sandbox without
  # real root cannot switch users.
  if [ -n "${VELKPROXY_TEST_USERNS:-}" ]; then
    echo 'APT::Sandbox::User "root";' >>"$apt/apt.conf"
  fi
  chown -R _apt "$apt/state/lists" "$apt/cache/archives" "$@" 2>/dev/null || true
}

# Becomes a Python listener: the program on standard input runs after a
# prelude whose requests(port, backlog, end) accepts on 127.0.0.1:port,
# creates the file of the first argument once it listens, and yields each
# connection with what it sent up to `end`.  Started with &, so that $! is
# the listener itself.
#   stand_in READY [ARG...] <<'PY' &
stand_in() {
  exec /usr/bin/python3 -c "$(
    cat <<'PY'
import socket, sys


def requests(port, backlog, end):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", port))
    s.listen(backlog)
    open(sys.argv[1], "w").close()
    while True:
        c, _ = s.accept()
        data = b""
        while end not in data:
            more = c.recv(4096)
            if not more:
                break
            data += more
        yield c, data


PY
    cat
  )" "$@"
}

# True once FILE exists, false after ten seconds without it.
await_file() {
  for _ in $(seq 500); do
    [ -e "$1" ] && return 0
    sleep 0.02
  done
  return 1
}
