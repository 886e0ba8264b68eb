#!/bin/bash
# SPDX-License-Identifier: MIT
# apt follows the bypass decision through the shipped snippet and apt-proxy:
# a real `apt-get update` over local repositories, the private ones fetched
# directly, the public ones through a real proxy (tinyproxy, with a
# credential) and seen in its log.  The origins live on loopback and in a
# network namespace of the test's own; apt's configuration, state and cache
# are directories of the test's.  The https origins go through an HTTPS proxy
# of its own (adv_enabled), a second tinyproxy.  The configuration is
# readable by everyone, then protected (root:velkproxy 0640) with _apt in the
# group, then out of _apt's reach (0600, or _apt outside the group), where
# apt-proxy fails closed: nothing reaches an origin or a proxy and the lists
# stay as they were.  Runs inside the test sandbox:
#   velk-sandbox apt_test.sh VELKPROXY_COMMAND SOURCE_DIR
set -euo pipefail
cli=$1
src=$2
[ -n "${VELKPROXY_TEST_SANDBOX:-}" ] || { echo "run me inside velk-sandbox" >&2; exit 2; }
. "$src/tests/tools/apt_world.sh"

work=$(mktemp -d /tmp/apt-test.XXXXXX)
chmod 755 "$work"
pids=()
far_ns=
cleanup() {
  local pid proc
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  # And whatever else runs in the origins' namespace.
  if [ -n "$far_ns" ]; then
    for proc in /proc/[0-9]*; do
      [ "$(readlink "$proc/ns/net" 2>/dev/null)" = "$far_ns" ] && kill "${proc#/proc/}" 2>/dev/null
    done
  fi
  wait 2>/dev/null || true
}
trap cleanup EXIT

# Names from the shared table of hosts, and nothing but that file.
table=$src/tests/support/hosts.tsv
awk -F'\t' 'NR > 1 && $2 != "-" { print $2, $1 }' "$table" >/etc/hosts
echo "hosts: files" >/etc/nsswitch.conf
address_of() { awk -F'\t' -v h="$1" '$1 == h { print $2 }' "$table"; }
[ "$(address_of intranet.test)" = 10.20.30.40 ] && [ "$(address_of veth-peer.test)" = 192.0.2.78 ] &&
  [ "$(address_of public.test)" = 203.0.113.7 ] || fail "the table of hosts moved its origins"

# The origins' namespace, joined by three veth pairs: a private subnet, the
# running veth subnet of the table, and a public address reached by a peer
# route from a /32 of our own, so that it is on no subnet of ours.
unshare --net sleep infinity &
far=$!
pids+=("$far")
while [ "$(readlink /proc/$far/ns/net)" = "$(readlink /proc/self/ns/net)" ]; do sleep 0.01; done
far_ns=$(readlink /proc/$far/ns/net)
in_far() { nsenter --net=/proc/$far/ns/net "$@"; }
for pair in a b c; do
  ip link add "v${pair}0" type veth peer name "v${pair}1"
  ip link set "v${pair}1" netns "$far"
done
ip addr add 10.20.30.1/24 dev va0
in_far ip addr add 10.20.30.40/24 dev va1
ip addr add 192.0.2.1/24 dev vb0
in_far ip addr add 192.0.2.78/24 dev vb1
ip addr add 198.51.100.1/32 peer 203.0.113.7/32 dev vc0
in_far ip addr add 203.0.113.7/32 peer 198.51.100.1/32 dev vc1
for pair in a b c; do
  ip link set "v${pair}0" up
  in_far ip link set "v${pair}1" up
done
in_far ip link set lo up

# One flat repository per origin, each with a package named after it.
origins=(loopback localhost intranet veth public literal intranet-tls public-tls)
for origin in "${origins[@]}"; do
  pkg=$work/pkg-$origin
  mkdir -p "$pkg/DEBIAN" "$work/www/$origin"
  printf 'Package: velk-origin-%s\nVersion: 1.0\nArchitecture: all\nMaintainer: Tests <tests@invalid>\nDescription: origin %s\n' \
    "$origin" "$origin" >"$pkg/DEBIAN/control"
  dpkg-deb --root-owner-group -b "$pkg" "$work/www/$origin/velk-origin-$origin.deb" >/dev/null
  (cd "$work/www/$origin" && apt-ftparchive packages . >Packages && apt-ftparchive release . >Release)
done
/usr/bin/python3 -m http.server --bind 127.0.0.1 --directory "$work/www" 8081 2>"$work/near.log" >/dev/null &
pids+=($!)
nsenter --net=/proc/$far/ns/net /usr/bin/python3 -m http.server --bind 0.0.0.0 \
  --directory "$work/www" 8080 2>"$work/far.log" >/dev/null &
pids+=($!)
# The same over TLS, with a certificate for both names that apt is told to
# trust.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=public.test \
  -addext "subjectAltName=DNS:public.test,DNS:intranet.test" \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
chmod 644 "$work/cert.pem"
nsenter --net=/proc/$far/ns/net /usr/bin/python3 -c '
import functools, http.server, ssl, sys
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])
server = http.server.ThreadingHTTPServer(("0.0.0.0", 8443), handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[2], sys.argv[3])
server.socket = context.wrap_socket(server.socket, server_side=True)
server.serve_forever()' "$work/www" "$work/cert.pem" "$work/key.pem" 2>"$work/far-tls.log" &
pids+=($!)

# The proxies, which want a credential: one for http, one for https.
user=aptuser
password=Secret.42-x
start_proxy() {
  cat >"$work/$1.conf" <<EOF
Port $2
Listen 127.0.0.1
Timeout 30
LogFile "$work/$1.log"
LogLevel Info
MaxClients 20
Allow 127.0.0.1
BasicAuth $user $password
EOF
  touch "$work/$1.log"
  chmod 666 "$work/$1.log"
  tinyproxy -d -c "$work/$1.conf" 2>"$work/$1.err" &
  pids+=($!)
}
start_proxy proxy-http 8888
start_proxy proxy-https 8890

wait_listening() {
  local _
  for _ in $(seq 500); do
    (exec 3<>"/dev/tcp/$1/$2") 2>/dev/null && return 0
    sleep 0.02
  done
  fail "nothing listens on $1:$2"
}
wait_listening 127.0.0.1 8081
wait_listening 10.20.30.40 8080
wait_listening 203.0.113.7 8080
wait_listening 127.0.0.1 8888
wait_listening 127.0.0.1 8890
wait_listening 203.0.113.7 8443

# The proxy really refuses a request without the credential.
refused=$(/usr/bin/python3 -c '
import urllib.request, urllib.error
opener = urllib.request.build_opener(urllib.request.ProxyHandler({"http": "http://127.0.0.1:8888"}))
try:
    opener.open("http://public.test:8080/public/Release", timeout=10)
    print("fetched")
except urllib.error.HTTPError as e:
    print(e.code)')
[ "$refused" = 407 ] || fail "the proxy answered $refused to a request without the credential"


# apt's own world: the snippet as shipped, pointing at the wrapper as
# shipped, both with the paths of this build.
apt=$work/apt
mkdir "$work/downloads"
make_apt_world "$apt" "$work/downloads"
echo "Acquire::https::CaInfo \"$work/cert.pem\";" >>"$apt/apt.conf"
# What apt-proxy answers when it cannot decide (the build's
# VELKPROXY_APT_CLOSED_PROXY).
closed=http://127.0.0.1:9
sed "s|@VELKPROXY_COMMAND@|$cli|; s|@VELKPROXY_APT_CLOSED_PROXY@|$closed|" \
  "$src/tools/bridges/apt/velkproxy-apt-proxy" >"$work/velkproxy-apt-proxy"
chmod 755 "$work/velkproxy-apt-proxy"
sed "s|@VELKPROXY_APT_PROXY@|$work/velkproxy-apt-proxy|" "$src/tools/bridges/apt/90velkproxy" \
  >"$apt/etc/apt.conf.d/90velkproxy"
cat >"$apt/etc/sources.list" <<EOF
deb [trusted=yes] http://127.0.0.1:8081/loopback ./
deb [trusted=yes] http://localhost:8081/localhost ./
deb [trusted=yes] http://intranet.test:8080/intranet ./
deb [trusted=yes] http://veth-peer.test:8080/veth ./
deb [trusted=yes] http://public.test:8080/public ./
deb [trusted=yes] http://203.0.113.7:8080/literal ./
deb [trusted=yes] https://intranet.test:8443/intranet-tls ./
deb [trusted=yes] https://public.test:8443/public-tls ./
EOF

apt_get() { APT_CONFIG=$apt/apt.conf apt-get -q "$@"; }
# What the origins and proxies logged since the last mark.
logs=(near far far-tls proxy-http proxy-https)
declare -A marked
mark() {
  local l
  for l in "${logs[@]}"; do marked[$l]=$(stat -c %s "$work/$l.log"); done
}
since() { tail -c +$((${marked[$1]} + 1)) "$work/$1.log"; }
requests() { since "$1" | sed -n 's/.*Request (file descriptor [0-9]*): \([A-Z]* [^ ]*\) .*/\1/p'; }
lists() { (cd "$apt/state/lists" && find . -type f ! -name lock -exec md5sum {} + | sort); }

# The configuration read, by everyone or through the group: every origin
# fetched, each by the route of the decision.
routes_followed() {
  rm -rf "$apt/state/lists"/*_*
  mark
  if ! apt_get update >"$work/update.out" 2>&1; then
    cat "$work/update.out"
    fail "$1: apt-get update failed"
  fi
  if grep -E '^(W|E|Err):' "$work/update.out"; then
    fail "$1: apt-get update warned or failed (above)"
  fi
  for origin in "${origins[@]}"; do
    APT_CONFIG=$apt/apt.conf apt-cache show "velk-origin-$origin" >/dev/null ||
      fail "$1: no package of the $origin origin after the update"
  done
  # Through the HTTP proxy: the public name and the public literal over
  # http, nothing else; through the HTTPS one: the public name over https.
  local http_requests https_requests
  http_requests=$(requests proxy-http)
  https_requests=$(requests proxy-https)
  echo "$1: through the HTTP proxy:"
  sed 's/^/  /' <<<"$http_requests"
  echo "$1: through the HTTPS proxy:"
  sed 's/^/  /' <<<"$https_requests"
  for origin in public literal; do
    grep -q "^GET [^ ]*/$origin/\./Packages" <<<"$http_requests" ||
      fail "$1: the $origin origin was not fetched through the HTTP proxy"
  done
  for origin in loopback localhost intranet veth; do
    if grep -q "/$origin/" <<<"$http_requests"; then fail "$1: the $origin origin went through the proxy"; fi
  done
  grep -qx "CONNECT public.test:8443" <<<"$https_requests" ||
    fail "$1: public.test over https did not go through the HTTPS proxy"
  if grep -q "intranet\|:8080" <<<"$https_requests"; then fail "$1: the HTTPS proxy got more"; fi
  if grep -q ":8443" <<<"$http_requests"; then fail "$1: https went through the HTTP proxy"; fi
  # Directly: each private origin saw the client itself, from its own subnet.
  since near | grep -q '^127\.0\.0\.1 .*"GET /loopback/' || fail "$1: loopback was not fetched directly"
  since near | grep -q '^127\.0\.0\.1 .*"GET /localhost/' || fail "$1: localhost was not fetched directly"
  since far | grep -q '^10\.20\.30\.1 .*"GET /intranet/' || fail "$1: intranet.test was not fetched directly"
  since far | grep -q '^192\.0\.2\.1 .*"GET /veth/' || fail "$1: veth-peer.test was not fetched directly"
  since far | grep -q '^198\.51\.100\.1 .*"GET /public/' || fail "$1: public.test was never reached"
  since far-tls | grep -q '^10\.20\.30\.1 .*"GET /intranet-tls/' ||
    fail "$1: intranet.test over https was not fetched directly"
  since far-tls | grep -q '^198\.51\.100\.1 .*"GET /public-tls/' ||
    fail "$1: public.test over https was never reached"
}

# public.test in the configuration's no_proxy list: fetched directly over
# http and https, while the public literal still goes through the proxy.
listed_direct() {
  rm -rf "$apt/state/lists"/*_*
  mark
  if ! apt_get update >"$work/update.out" 2>&1 || grep -E '^(W|E|Err):' "$work/update.out"; then
    cat "$work/update.out"
    fail "$1: apt-get update failed or warned"
  fi
  local http_requests https_requests
  http_requests=$(requests proxy-http)
  https_requests=$(requests proxy-https)
  if grep -q "/public/" <<<"$http_requests"; then fail "$1: public.test went through the HTTP proxy"; fi
  if grep -q "public.test" <<<"$https_requests"; then fail "$1: public.test went through the HTTPS proxy"; fi
  grep -q "^GET [^ ]*/literal/\./Packages" <<<"$http_requests" ||
    fail "$1: the public literal did not go through the HTTP proxy"
  since far | grep -q '^198\.51\.100\.1 .*"GET /public/' || fail "$1: public.test was never reached"
  since far-tls | grep -q '^198\.51\.100\.1 .*"GET /public-tls/' ||
    fail "$1: public.test over https was never reached"
  echo "$1: public.test fetched directly, the public literal through the proxy"
}

# The configuration unreadable for _apt: apt-proxy answers the closed proxy
# for every source, and apt fetches nothing from anyone: the update, which
# only warns of sources it cannot reach unless told --error-on=any, leaves
# the lists as they were, and a download fails.
nothing_fetched() {
  local before update=0 strict=0 download=0 l
  before=$(lists)
  mark
  apt_get update >"$work/update.out" 2>&1 || update=$?
  [ "$(grep -c '^  Could not connect to 127\.0\.0\.1:9 ' "$work/update.out" || true)" = 8 ] ||
    { cat "$work/update.out"; fail "$1: apt-get update did not meet the closed proxy for each source"; }
  apt_get --error-on=any update >"$work/update-strict.out" 2>&1 || strict=$?
  (cd "$work/downloads" && apt_get download velk-origin-public velk-origin-loopback) \
    >"$work/download.out" 2>&1 || download=$?
  [ "$strict" -ne 0 ] || fail "$1: apt-get --error-on=any update succeeded"
  [ "$download" -ne 0 ] || fail "$1: apt-get download succeeded"
  [ -z "$(ls "$work/downloads")" ] || fail "$1: apt-get download left $(ls "$work/downloads")"
  for l in "${logs[@]}"; do
    [ -z "$(since "$l")" ] || fail "$1: $l logged: $(since "$l")"
  done
  [ "$(lists)" = "$before" ] || fail "$1: apt changed its lists"
  echo "$1: apt-get update exit $update (warnings), with --error-on=any $strict," \
    "apt-get download exit $download; nothing reached an origin or a proxy, the lists unchanged"
}

printf 'proxy_enabled=yes\nhttp_host=127.0.0.1\nhttp_port=8888\nauth_enabled=yes\nproxy_user=%s\nproxy_pwd=%s\n' \
  "$user" "$password" >"$work/proxy.conf"
printf 'adv_enabled=yes\nhttps_host=127.0.0.1\nhttps_port=8890\n' >>"$work/proxy.conf"
conf() {
  install -m "$1" -o root -g "$2" "$work/proxy.conf" /etc/proxy.conf
  rm -f /tmp/velkproxy.conf
}

conf 644 root
routes_followed "0644"
cp "$work/proxy.conf" "$work/proxy.conf.plain"
echo "no_proxy=.PUBLIC.test" >>"$work/proxy.conf"
conf 644 root
listed_direct "0644, no_proxy=.PUBLIC.test"
mv "$work/proxy.conf.plain" "$work/proxy.conf"
conf 644 root
if [ -n "${VELKPROXY_TEST_USERNS:-}" ]; then
  echo "apt runs as root in a user namespace: the protected configurations are left out"
else
  # As the packages have it: the group, with _apt in it as its primary
  # group, the only one that apt leaves its methods.
  groupadd --system velkproxy
  usermod -g velkproxy _apt
  conf 600 root
  "$cli" protect
  [ "$(stat -c '%U:%G %a' /etc/proxy.conf /tmp/velkproxy.conf | sort -u)" = "root:velkproxy 640" ] ||
    fail "protect made $(stat -c '%n %U:%G %a' /etc/proxy.conf /tmp/velkproxy.conf)"
  routes_followed "0640 root:velkproxy, _apt in velkproxy"
  conf 600 root
  nothing_fetched "0600, _apt in velkproxy"
  usermod -g nogroup _apt
  conf 640 velkproxy
  nothing_fetched "0640 root:velkproxy, _apt outside velkproxy"
  # apt gives its methods no supplementary group.
  usermod -a -G velkproxy _apt
  nothing_fetched "0640 root:velkproxy, velkproxy a supplementary group of _apt"
  gpasswd -d _apt velkproxy >/dev/null
  conf 600 root
  nothing_fetched "0600, _apt outside velkproxy"
fi
rm -f /etc/proxy.conf

# A credential with characters that a URL reserves reaches the proxy whole:
# apt decodes what apt-proxy encodes.  A listener that records what it is
# sent stands in for the proxy here (tinyproxy takes only plain ones).
odd_user='ad min@corp'
odd_password='p@ss:w/rd%#?x'
printf 'proxy_enabled=yes\nhttp_host=127.0.0.1\nhttp_port=8889\nauth_enabled=yes\nproxy_user=%s\nproxy_pwd=%s\n' \
  "$odd_user" "$odd_password" >/etc/proxy.conf
rm -f /tmp/velkproxy.conf
stand_in "$work/recorder-ready" >"$work/recorded" <<'EOF' &
import base64
for c, data in requests(8889, 4, b"\r\n\r\n"):
    c.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
    c.close()
    for line in data.decode("latin-1").split("\r\n"):
        if line.lower().startswith("proxy-authorization: basic "):
            print(base64.b64decode(line.split()[2]).decode("latin-1"))
            sys.exit(0)
EOF
recorder=$!
pids+=("$recorder")
await_file "$work/recorder-ready" || true
echo "deb [trusted=yes] http://public.test:8080/public ./" >"$apt/etc/sources.list"
apt_get update >"$work/update2.out" 2>&1 || true
wait "$recorder" || true
[ "$(cat "$work/recorded")" = "$odd_user:$odd_password" ] ||
  fail "the proxy got the credential '$(cat "$work/recorded")'"

echo "apt: private origins direct, public ones through the proxy of their scheme with the credential"
