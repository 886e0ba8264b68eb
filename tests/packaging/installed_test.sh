#!/bin/bash
# SPDX-License-Identifier: MIT
# The built packages in a clean Debian root: a minbase debootstrap of the
# machine's own release from its configured mirror, made once per machine
# and cached as a tarball outside the build tree (made again when the
# release, the architecture, the mirror or the package list changes),
# entered with mount, PID, network, IPC and UTS namespaces of
# its own (never the machine's own /).  There the packages are installed with
# dpkg -i (velkproxy-apt after the others, then all again), the group
# velkproxy and _apt's membership are checked with apt's helper run as apt
# runs it, debian/tests run (the autopkgtest checks: the README's example and
# a client built with pkg-config and CMake, the command, the Python binding
# when it is packaged, then the README's console debian blocks, the purge),
# and after the purge the root and its accounts are compared with the root
# before the install.
#   installed_test.sh WORK_DIR CACHE_DIR
# Exits 77 (skipped) when the root is not cached and the mirror cannot be
# reached, or when not run as root.
set -euo pipefail
work=$1
cache=$2
fail() {
  echo "FAIL: $*"
  exit 1
}
# debootstrap makes device nodes and files of many owners, which a user
# namespace of one mapped user cannot.
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIPPED: making the clean Debian root needs root (debootstrap); run scripts/test as root"
  exit 77
fi
debs=("$work"/debs/*.deb)
[ -f "${debs[0]}" ] || fail "no packages (Packaging.DebianPackagesBuild)"
export TMPDIR=$work/installed-tmp
root=$work/root
rm -rf "$TMPDIR" "$root"
mkdir -p "$TMPDIR" "$root" "$cache"

# The release and mirror of the machine's own Debian sources.
suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
mirror=$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null |
           awk -v s="$suite" 'BEGIN{RS=""} $0 ~ "Suites:[^\n]*(^| )"s"( |\n|$)" {
             if (match($0, /URIs: *[^ \n]+/)) { u=substr($0,RSTART,RLENGTH); sub(/URIs: */,"",u); print u; exit } }')
if [ -z "$mirror" ]; then
  mirror=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
             awk -v s="$suite" '$1 == "deb" && $3 == s {print $2; exit}')
fi
[ -n "$mirror" ] || fail "no Debian mirror for $suite in /etc/apt/sources.list{,.d}"
arch=$(dpkg --print-architecture)

# What the checks need besides minbase; the packages' own dependencies must
# be in the root already or come with the packages.
# squid and nftables for velkproxy-relay, which depends on them.
include=gcc,libc6-dev,pkgconf,cmake,ninja-build,python3,squid,nftables
release=$(cat /etc/debian_version 2>/dev/null || true)
key=$(echo "$suite $release $arch $mirror $include" | sha256sum | cut -c1-16)
tarball=$cache/debian-$suite-$arch-minbase-$key.tar.zst
# One maker at a time: other checkouts' tests may want the same root.
exec 9>"$cache/lock"
flock 9
if [ ! -f "$tarball" ]; then
  if ! timeout 60 /usr/lib/apt/apt-helper download-file "$mirror/dists/$suite/Release" \
         "$TMPDIR/Release" >/dev/null 2>&1; then
    echo "SKIPPED: the Debian registry ($mirror) cannot be reached and no clean root is cached"
    exit 77
  fi
  echo "making the clean root ($suite, minbase, $mirror), cached as $tarball"
  start=$SECONDS
  timeout 900 unshare --mount --kill-child debootstrap --variant=minbase --include="$include" \
    "$suite" "$root" "$mirror" >"$TMPDIR/debootstrap.log" 2>&1 ||
    { tail -n 30 "$TMPDIR/debootstrap.log"; fail "debootstrap"; }
  rm -rf "$root"/var/cache/apt/archives/*.deb "$root"/var/lib/apt/lists/*_*
  tar -C "$root" --zstd -cf "$tarball.part" .
  # Roots of other inputs are not used again.
  find "$cache" -maxdepth 1 -name 'debian-*-minbase-*.tar.zst' ! -name "${tarball##*/}" -delete
  mv "$tarball.part" "$tarball"
  echo "clean root made in $((SECONDS - start)) s"
else
  tar -C "$root" --zstd -xf "$tarball"
fi
exec 9>&-

# Runs a shell command in the root, with its own namespaces and a proc of its own.
in_root() {
  timeout 600 unshare --mount --pid --net --ipc --uts --kill-child sh -c '
    mount -t proc proc "$0/proc" && exec chroot "$0" /usr/bin/env -i \
      PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 /bin/sh -c "$1"
  ' "$root" "$1"
}
snapshot() {
  in_root 'find / -xdev \( -path /proc -o -path /srv/velkproxy \) -prune -o -print' | sort
}

# The checks find the README's example and the client where autopkgtest
# finds them: in the source tree, the working directory.
mkdir -p "$root/srv/velkproxy/source" "$root/srv/velkproxy/debs" "$root/srv/velkproxy/tmp"
tar -C "$root/srv/velkproxy/source" -xf "$work/source.tar"
cp "${debs[@]}" "$root/srv/velkproxy/debs/"
# The example asks about example.com: a public documentation address for it.
echo '198.51.100.7 example.com' >>"$root/etc/hosts"

before=$(snapshot)
accounts() { in_root 'cat /etc/passwd /etc/group /etc/shadow /etc/gshadow'; }
accounts_before=$(accounts)
start=$SECONDS
# The group first, then _apt's membership with the apt package, then all of
# them again, which changes nothing.
group_of_apt() { in_root 'id -gn _apt'; }
in_root 'dpkg -i $(ls /srv/velkproxy/debs/*.deb | grep -v /velkproxy-apt_)' >"$TMPDIR/dpkg.log" 2>&1 ||
  { cat "$TMPDIR/dpkg.log"; fail "dpkg -i of the packages but velkproxy-apt in the clean root"; }
group=$(in_root 'getent group velkproxy') || fail "no group velkproxy after the install"
[ "$(group_of_apt)" = nogroup ] || fail "_apt is in $(group_of_apt) before velkproxy-apt"
in_root 'dpkg -i /srv/velkproxy/debs/velkproxy-apt_*.deb' >>"$TMPDIR/dpkg.log" 2>&1 ||
  { cat "$TMPDIR/dpkg.log"; fail "dpkg -i of velkproxy-apt in the clean root"; }
[ "$(group_of_apt)" = velkproxy ] || fail "_apt is in $(group_of_apt) after velkproxy-apt"
accounts_installed=$(accounts)
in_root 'dpkg -i /srv/velkproxy/debs/*.deb' >"$TMPDIR/dpkg-again.log" 2>&1 ||
  { cat "$TMPDIR/dpkg-again.log"; fail "a second dpkg -i of the packages"; }
[ "$(accounts)" = "$accounts_installed" ] || fail "a second install changed the accounts"
[ "$(in_root 'getent group velkproxy')" = "$group" ] || fail "a second install changed the group"

# Another detection program cannot come beside velkproxy-apt: its snippet
# would sort after 90velkproxy and take http while https stayed ours.  Its
# package comes from the Debian mirror, when that can be reached.
if (cd "$TMPDIR" && timeout 120 apt-get download auto-apt-proxy) >"$TMPDIR/download.log" 2>&1; then
  cp "$TMPDIR"/auto-apt-proxy_*.deb "$root/srv/velkproxy/tmp/"
  in_root '! dpkg -i /srv/velkproxy/tmp/auto-apt-proxy_*.deb >/srv/velkproxy/tmp/conflict.log 2>&1 &&
    grep -q "velkproxy-apt conflicts with auto-apt-proxy" /srv/velkproxy/tmp/conflict.log &&
    ! dpkg-query -W -f="\${Status}" auto-apt-proxy 2>/dev/null | grep -q "ok installed" &&
    [ "$(apt-config dump | grep -c "^Acquire::https\{0,1\}::Proxy-Auto-Detect \"/usr/libexec/velkproxy/apt-proxy\";")" = 2 ]' ||
    { cat "$root/srv/velkproxy/tmp/conflict.log"; fail "auto-apt-proxy installed beside velkproxy-apt"; }
  rm -f "$root"/srv/velkproxy/tmp/auto-apt-proxy_*.deb "$root/srv/velkproxy/tmp/conflict.log"
else
  echo "auto-apt-proxy cannot be downloaded: the conflict is not tried ($(tail -n 1 "$TMPDIR/download.log"))"
fi

# apt's helper as apt runs it (as _apt, with its primary group alone and no
# way to gain any) on a protected configuration, and on one of mode 0600.
in_root '
  set -e
  printf "proxy_enabled=yes\nhttp_host=proxy.test\nhttp_port=3128\nauth_enabled=yes\nproxy_user=u\nproxy_pwd=pw\n" >/etc/proxy.conf
  velkproxy protect
  [ "$(stat -c "%U:%G %a" /etc/proxy.conf /tmp/velkproxy.conf)" = "$(printf "root:velkproxy 640\nroot:velkproxy 640")" ]
  as_apt() { setpriv --reuid=_apt --regid="$(id -g _apt)" --clear-groups --no-new-privs "$@"; }
  [ "$(as_apt /usr/libexec/velkproxy/apt-proxy http://198.51.100.9/)" = http://u:pw@proxy.test:3128 ]
  chmod 600 /etc/proxy.conf
  velkproxy refresh
  [ "$(as_apt /usr/libexec/velkproxy/apt-proxy http://198.51.100.9/ 2>/dev/null)" = http://127.0.0.1:9 ]
  rm -f /etc/proxy.conf /tmp/velkproxy.conf' ||
  fail "apt-proxy as _apt: the proxy for a protected configuration, the closed one for 0600"

# The relay's helper as Squid runs it (as proxy, with proxy's groups) on a
# protected configuration: a route, not a refusal.
in_root '
  set -e
  id -nG proxy | tr " " "\n" | grep -qx velkproxy
  printf "proxy_enabled=yes\nhttp_host=proxy.test\nhttp_port=3128\nauth_enabled=yes\nproxy_user=u\nproxy_pwd=pw\n" >/etc/proxy.conf
  velkproxy protect
  answer=$(echo "GET http 198.51.100.9 80" |
    setpriv --reuid=proxy --regid=proxy --init-groups --no-new-privs /usr/libexec/velkproxy/velkproxy-relay-helper)
  rm -f /etc/proxy.conf /tmp/velkproxy.conf
  [ "$answer" = "OK velk_route=proxy.test:3128" ] || { echo "the helper as proxy: $answer"; exit 1; }' ||
  fail "the relay's helper as proxy on a protected configuration"

# The autopkgtest checks, in the order of debian/tests/control, purge last.
tests=$(sed -n 's/^Tests: *//p' "$root/srv/velkproxy/source/debian/tests/control" | tr ' ' '\n' |
        grep -vx purge || true)
run_check() {
  in_root "cd /srv/velkproxy/source && export AUTOPKGTEST_TMP=/srv/velkproxy/tmp/$1 && mkdir -p \$AUTOPKGTEST_TMP && debian/tests/$1" ||
    fail "debian/tests/$1 in the clean root"
}
for t in $tests; do run_check "$t"; done
# The README's console debian blocks, before the purge: in a directory whose
# parent holds the packages, as dpkg-buildpackage leaves them.
in_root 'mkdir -p /srv/velkproxy/debs/checkout && cd /srv/velkproxy/debs/checkout &&
  python3 /srv/velkproxy/source/tests/readme/readme_test.py debian /srv/velkproxy/source/README.md' ||
  fail "the README's console debian blocks in the clean root"
run_check purge

# Nothing of the packages stays but the configuration they saved: the
# group gone, _apt back in its own, proxy out of it, and only the account tools' backups and
# adduser's lock in /run (emptied at every boot) new.
[ "$(accounts)" = "$accounts_before" ] ||
  fail "the accounts after the purge: $(diff <(echo "$accounts_before") <(accounts))"
after=$(snapshot)
extra=$(comm -13 <(echo "$before") <(echo "$after") |
          grep -vxE '/etc/proxy.conf|/etc/(passwd|group|shadow|gshadow)-|/run/adduser' || true)
missing=$(comm -23 <(echo "$before") <(echo "$after") || true)
[ -z "$extra" ] || fail "left in the root after the purge: $(echo $extra)"
[ -z "$missing" ] || fail "gone from the root after the purge: $(echo $missing)"
# A file of /etc still in the group keeps it through the purge: the next
# group given its number would get the file.
in_root 'set -e
  dpkg -i /srv/velkproxy/debs/libvelkproxy4_*.deb >/dev/null
  chgrp velkproxy /etc/proxy.conf
  dpkg --purge libvelkproxy4 2>&1 | grep -qx "libvelkproxy4: group velkproxy kept: it has members or files in /etc"
  getent group velkproxy >/dev/null' || fail "the purge removed a group that a file of /etc is in"
echo "installed-package test: $(ls "${debs[@]}" | wc -l) packages installed, checked and purged in $((SECONDS - start)) s, nothing left but /etc/proxy.conf"
