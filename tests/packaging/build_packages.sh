#!/bin/bash
# SPDX-License-Identifier: MIT
# Builds the Debian packages with dpkg-buildpackage -b from a copy of the
# checkout (the source tree stays as it is), and the source package from the
# same copy with the rest of it as the upstream tarball, and checks what each
# binary package holds.
#   build_packages.sh SOURCE_DIR WORK_DIR
# Leaves the packages in WORK_DIR/debs and the clean copy in
# WORK_DIR/source.tar for the lint and installed-package tests.
set -euo pipefail
source=$1
work=$2
fail() {
  echo "FAIL: $*"
  exit 1
}
rm -rf "$work/build" "$work/debs"
mkdir -p "$work/build" "$work/debs"
export TMPDIR=$work/build

# The checkout's files as they are now, committed or not, without build trees.
if [ "$(git -C "$source" rev-parse --show-toplevel 2>/dev/null)" = "$(cd "$source" && pwd -P)" ]; then
  git -C "$source" ls-files -z -co --exclude-standard |
    while IFS= read -r -d '' f; do
      if [ -e "$source/$f" ]; then printf '%s\0' "$f"; fi
    done | tar -C "$source" --null -T - -cf "$work/source.tar"
else
  tar -C "$source" --exclude='./build*' --exclude='./obj-*' -cf "$work/source.tar" .
fi
version=$(dpkg-parsechangelog -l "$source/debian/changelog" -S Version)
upstream=${version%-*}
tree=libvelkproxy-$upstream
mkdir "$work/build/$tree"
tar -C "$work/build/$tree" -xf "$work/source.tar"

(cd "$work/build" && tar --exclude="$tree/debian" -cJf "libvelkproxy_$upstream.orig.tar.xz" "$tree" &&
   dpkg-source -b "$tree") >"$work/build/dpkg-source.log" 2>&1 ||
  { cat "$work/build/dpkg-source.log"; fail "dpkg-source -b"; }
start=$SECONDS
(cd "$work/build/$tree" && DEB_BUILD_OPTIONS="parallel=$(nproc)" dpkg-buildpackage -us -uc -b) \
  >"$work/build/dpkg-buildpackage.log" 2>&1 ||
  { tail -n 40 "$work/build/dpkg-buildpackage.log"; fail "dpkg-buildpackage"; }
mv "$work"/build/*.deb "$work"/build/*.changes "$work"/build/*.buildinfo "$work"/build/*.dsc \
   "$work"/build/*.tar.xz "$work/debs/"
echo "dpkg-buildpackage: $((SECONDS - start)) s"

ma=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
deb() {
  local f=("$work/debs/$1_${version}_"*.deb)
  [ -f "${f[0]}" ] || fail "no package $1"
  echo "${f[0]}"
}
contents() { dpkg-deb -c "$(deb "$1")" | awk '{print $6}' | sed 's|^\./||; s|/$||'; }

# Where each file belongs; a package's files under usr/bin, usr/lib, usr/include
# and usr/share/man must be among its own rows.
rows=(
  "libvelkproxy4 usr/lib/$ma/libvelkproxy.so.4.3.0"
  "libvelkproxy4 usr/lib/$ma/libvelkproxy.so.4"
  "libvelkproxy-dev usr/include/velkproxy.h"
  "libvelkproxy-dev usr/lib/$ma/libvelkproxy.so"
  "libvelkproxy-dev usr/lib/$ma/pkgconfig/velkproxy.pc"
  "libvelkproxy-dev usr/lib/$ma/cmake/velkproxy/velkproxyConfig.cmake"
  "libvelkproxy-dev usr/lib/$ma/cmake/velkproxy/velkproxyConfigVersion.cmake"
  "libvelkproxy-dev usr/lib/$ma/cmake/velkproxy/velkproxyTargets.cmake"
  "libvelkproxy-dev usr/share/man/man3/velkproxy.3.gz"
  "libvelkproxy-dev usr/share/man/man3/VELKProxyGetAddrByUrl.3.gz"
  "velkproxy usr/bin/velkproxy"
  "velkproxy usr/share/man/man1/velkproxy.1.gz"
  "velkproxy lib/systemd/system/velkproxy-watch.service"
  "velkproxy-relay lib/systemd/system/velkproxy-relay.service"
  "velkproxy-relay usr/share/doc/velkproxy-relay/examples/95velkproxy-relay"
  "velkproxy-relay usr/libexec/velkproxy/velkproxy-relay-helper"
)
[ ! -e "$source/tools/completion/velkproxy.bash" ] ||
  rows+=("velkproxy usr/share/bash-completion/completions/velkproxy")
packages=$(sed -n 's/^Package: *//p' "$source/debian/control")
for package in $packages; do
  files=$(contents "$package")
  for row in "${rows[@]}"; do
    read -r owner path <<<"$row"
    if [ "$owner" = "$package" ]; then
      grep -qx "$path" <<<"$files" || fail "$package lacks $path"
    elif grep -qx "$path" <<<"$files"; then
      fail "$path is in $package, not in $owner"
    fi
  done
  case $package in
    python3-velkproxy) grep -q '^usr/lib/python3/dist-packages/velkproxy/' <<<"$files" ||
                         fail "$package holds no module" ;;
    velkproxy-apt) grep -q '^etc/apt/apt.conf.d/.' <<<"$files" || fail "$package holds no snippet" ;;
  esac
done
for f in "$work"/debs/*.deb; do
  package=$(dpkg-deb -f "$f" Package)
  grep -qx "${package%-dbgsym}" <<<"$packages" || fail "a package of no stanza: $package"
done

# The library's package: the linker cache by debhelper's trigger, not by
# maintainer scripts; symbols for packages built against it.
lib=$(deb libvelkproxy4)
mkdir -p "$work/build/control"
dpkg-deb -e "$lib" "$work/build/control"
grep -qx 'activate-noawait ldconfig' "$work/build/control/triggers" || fail "no ldconfig trigger"
! grep -qs ldconfig "$work/build/control/postinst" "$work/build/control/postrm" ||
  fail "ldconfig in a maintainer script"
grep -q "^ VELKProxyGetAddrByUrl@VELKPROXY_4 " "$work/build/control/symbols" || fail "no symbols file"
grep -q "^ VELKProxyKeysApply@VELKPROXY_4.1 4.1$" "$work/build/control/symbols" ||
  fail "VELKProxyKeysApply not at 4.1 in the symbols file"
grep -q "^ VELKProxyCheckValue@VELKPROXY_4.2 4.2$" "$work/build/control/symbols" ||
  fail "VELKProxyCheckValue not at 4.2 in the symbols file"
grep -q "^ VELKProxyResolverOpen@VELKPROXY_4.3 4.3$" "$work/build/control/symbols" ||
  fail "VELKProxyResolverOpen not at 4.3 in the symbols file"
# The command calls the functions of 4.3, and depends on a library that has them.
grep -q "libvelkproxy4 (>= 4.3)" <<<"$(dpkg-deb -f "$(deb velkproxy)" Depends)" ||
  fail "velkproxy Depends: $(dpkg-deb -f "$(deb velkproxy)" Depends)"
# The relay starts the proxy and fills its nftables table with the programs
# of those packages, and runs as the command's verb.
relay_depends=$(dpkg-deb -f "$(deb velkproxy-relay)" Depends | tr -d ' ' | tr ',' '\n')
for wanted in squid nftables adduser "velkproxy(=$version)" 'libc6(>=[0-9.]*)' \
  'libvelkproxy4(>=[0-9.]*)'; do
  grep -qx "$wanted" <<<"$relay_depends" || fail "velkproxy-relay Depends: $(echo $relay_depends)"
done
# Its helper is a program of the machine's architecture, and so is the package.
[ "$(dpkg-deb -f "$(deb velkproxy-relay)" Architecture)" = "$(dpkg-architecture -qDEB_HOST_ARCH)" ] ||
  fail "velkproxy-relay Architecture: $(dpkg-deb -f "$(deb velkproxy-relay)" Architecture)"
[ "$(dpkg-deb -f "$(deb libvelkproxy-dev)" Depends)" = "libvelkproxy4 (= $version)" ] ||
  fail "libvelkproxy-dev Depends: $(dpkg-deb -f "$(deb libvelkproxy-dev)" Depends)"

# Stripped binaries, their debugging information apart.
for package in libvelkproxy4 velkproxy; do
  deb "$package-dbgsym" >/dev/null
  mkdir -p "$work/build/x-$package"
  dpkg-deb -x "$(deb "$package")" "$work/build/x-$package"
done
for elf in "$work/build/x-libvelkproxy4/usr/lib/$ma/libvelkproxy.so.4.3.0" \
           "$work/build/x-velkproxy/usr/bin/velkproxy"; do
  ! readelf -S "$elf" | grep -q '\.debug_info' || fail "$(basename "$elf") is not stripped"
done

for f in "$work"/debs/*.deb; do
  printf '%-48s %7d bytes\n' "$(basename "$f")" "$(stat -c %s "$f")"
done
echo "packages: $(echo $packages) and their -dbgsym, version $version"
