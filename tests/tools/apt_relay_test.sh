#!/bin/bash
# SPDX-License-Identifier: MIT
# apt through the relay with the snippet that velkproxy-relay ships: beside
# 90velkproxy, apt-config gives the relay as both proxies and no detection,
# and a real `apt-get update` sends every source, http and https, to what
# listens on 127.0.0.1:3129 and never runs the detection program.  Without
# the snippet the same apt asks the program and never the relay.  A
# listener that records each request line stands in for the relay.  Runs
# inside the test sandbox:
#   velk-sandbox apt_relay_test.sh SOURCE_DIR
set -euo pipefail
src=$1
[ -n "${VELKPROXY_TEST_SANDBOX:-}" ] || { echo "run me inside velk-sandbox" >&2; exit 2; }
. "$src/tests/tools/apt_world.sh"
work=$(mktemp -d /tmp/apt-relay-test.XXXXXX)
chmod 755 "$work"
recorder=
trap '[ -z "$recorder" ] || kill "$recorder" 2>/dev/null; wait 2>/dev/null || true' EXIT

ip link set lo up
stand_in "$work/ready" "$work/requests.log" <<'PY' &
for c, data in requests(3129, 16, b"\r\n"):
    with open(sys.argv[2], "a") as log:
        log.write(data.split(b"\r\n", 1)[0].decode("latin-1") + "\n")
    c.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
    c.close()
PY
recorder=$!
await_file "$work/ready" || fail "the stand-in for the relay did not start"
touch "$work/requests.log"

# apt's own world, with the detection of velkproxy-apt pointing at a
# program that notes each call and answers DIRECT.
apt=$work/apt
make_apt_world "$apt"
printf '#!/bin/sh\necho "$1" >>%s/detected\necho DIRECT\n' "$work" >"$work/detect"
chmod 755 "$work/detect"
sed "s|@VELKPROXY_APT_PROXY@|$work/detect|" "$src/tools/bridges/apt/90velkproxy" >"$apt/etc/apt.conf.d/90velkproxy"
cat >"$apt/etc/sources.list" <<SOURCES
deb [trusted=yes] http://public.test:8080/public ./
deb [trusted=yes] https://public.test:8443/public-tls ./
SOURCES
# The program runs as _apt.
touch "$work/detected"
chmod 666 "$work/detected"
dump() { APT_CONFIG=$apt/apt.conf apt-config dump | grep -E "^Acquire::https?::Proxy" || true; }

# Without the snippet: the program decides, the relay sees nothing.
APT_CONFIG=$apt/apt.conf apt-get -q update >"$work/update-before.out" 2>&1 || true
[ -s "$work/detected" ] || { cat "$work/update-before.out"; fail "apt did not run the detection program"; }
[ ! -s "$work/requests.log" ] || fail "the relay got requests without the snippet: $(cat "$work/requests.log")"

cp "$src/tools/bridges/apt/95velkproxy-relay" "$apt/etc/apt.conf.d/"
want='Acquire::http::Proxy "http://127.0.0.1:3129";
Acquire::http::Proxy-Auto-Detect "";
Acquire::https::Proxy "http://127.0.0.1:3129";
Acquire::https::Proxy-Auto-Detect "";'
[ "$(dump | sort)" = "$want" ] || fail "apt-config dump with the snippet: $(dump)"

: >"$work/detected"
APT_CONFIG=$apt/apt.conf apt-get -q update >"$work/update.out" 2>&1 || true
[ ! -s "$work/detected" ] || fail "apt ran the detection program for $(cat "$work/detected")"
grep -q '^GET http://public\.test:8080/public/\./InRelease HTTP/1\.1$' "$work/requests.log" ||
  { cat "$work/update.out"; fail "http did not reach the relay: $(cat "$work/requests.log")"; }
grep -q '^CONNECT public\.test:8443 HTTP/1\.1$' "$work/requests.log" ||
  { cat "$work/update.out"; fail "https did not reach the relay: $(cat "$work/requests.log")"; }
sort -u "$work/requests.log" | sed 's/^/relay got: /'
echo "apt: with the relay's snippet every source goes to 127.0.0.1:3129 and nothing is detected"
