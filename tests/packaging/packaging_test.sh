#!/bin/bash
# Builds the Debian packages, checks what each holds, unpacks both into a
# scratch root and builds a client program against that root, once with
# pkg-config and once with find_package, then runs it (and the packaged
# command) in the test sandbox.
#   packaging_test.sh BUILD_DIR SOURCE_DIR SANDBOX
set -euo pipefail
build=$1
source=$2
sandbox=$3
work=$build/packaging-test
root=$work/root
rm -rf "$work"
mkdir -p "$work/debs" "$root"

fail() {
  echo "FAIL: $*"
  exit 1
}

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/debs" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack"; }
runtime=$(echo "$work"/debs/libvelkproxy4_*.deb)
dev=$(echo "$work"/debs/libvelkproxy-dev_*.deb)
[ -f "$runtime" ] || fail "no libvelkproxy4 package"
[ -f "$dev" ] || fail "no libvelkproxy-dev package"

field() { dpkg-deb -f "$1" "$2"; }
[ "$(field "$runtime" Package)" = libvelkproxy4 ] || fail "runtime package name"
[ "$(field "$dev" Package)" = libvelkproxy-dev ] || fail "development package name"
for deb in "$runtime" "$dev"; do
  [ "$(field "$deb" Version)" = 4.0.0 ] || fail "$deb version $(field "$deb" Version)"
done
field "$runtime" Depends | grep -q 'libc6' || fail "runtime Depends: $(field "$runtime" Depends)"
[ "$(field "$dev" Depends)" = "libvelkproxy4 (= 4.0.0)" ] ||
  fail "dev Depends: $(field "$dev" Depends)"

contents() { dpkg-deb -c "$1" | awk '{print $6}' | sed 's|^\./|/|; s|/$||'; }
runtime_files=$(contents "$runtime")
dev_files=$(contents "$dev")
real=$(grep '/libvelkproxy\.so\.4\.0\.0$' <<<"$runtime_files") || fail "no shared library"
libdir=$(dirname "$real")
has() { grep -qx "$2" <<<"$1" || fail "missing $2"; }
lacks() { ! grep -qx "$2" <<<"$1" || fail "$2 in the wrong package"; }
for f in "$libdir/libvelkproxy.so.4" /usr/bin/velkproxy /usr/share/man/man1/velkproxy.1; do
  has "$runtime_files" "$f"
done
for f in /usr/include/velkproxy.h "$libdir/libvelkproxy.so" "$libdir/pkgconfig/velkproxy.pc" \
         "$libdir/cmake/velkproxy/velkproxyConfig.cmake" \
         "$libdir/cmake/velkproxy/velkproxyConfigVersion.cmake" \
         "$libdir/cmake/velkproxy/velkproxyTargets.cmake" \
         /usr/share/man/man3/velkproxy.3 /usr/share/man/man3/VELKProxyGetAddrByUrl.3; do
  has "$dev_files" "$f"
done
lacks "$runtime_files" "$libdir/libvelkproxy.so"
lacks "$runtime_files" /usr/include/velkproxy.h
lacks "$dev_files" "$libdir/libvelkproxy.so.4.0.0"
lacks "$dev_files" /usr/bin/velkproxy

dpkg -x "$runtime" "$root"
dpkg -x "$dev" "$root"

run() {
  LD_LIBRARY_PATH=$root$libdir "$sandbox" "$@"
}

# pkg-config, pointed at the scratch root only.
pc_dir=$root$libdir/pkgconfig
export PKG_CONFIG_SYSROOT_DIR=$root PKG_CONFIG_LIBDIR=$pc_dir PKG_CONFIG_PATH=$pc_dir
[ "$(pkg-config --modversion velkproxy)" = 4.0.0 ] || fail "pkg-config version"
flags=$(echo $(pkg-config --cflags --libs velkproxy))
[ "$flags" = "-I$root/usr/include -L$root$libdir -lvelkproxy" ] || fail "pkg-config flags: $flags"
cc -std=c99 -Wall -Wextra -Werror -o "$work/app-pkgconfig" "$source/tests/packaging/app.c" $flags
unset PKG_CONFIG_SYSROOT_DIR PKG_CONFIG_LIBDIR PKG_CONFIG_PATH
LD_LIBRARY_PATH=$root$libdir ldd "$work/app-pkgconfig" | grep -q "$root$libdir/libvelkproxy.so.4" ||
  fail "the program does not load the packaged library"
[ "$(run "$work/app-pkgconfig")" = "client: ok" ] || fail "program built with pkg-config"

# find_package, from the scratch root only.
cmake -S "$source/tests/packaging/consumer" -B "$work/consumer" -G Ninja \
  -DCMAKE_PREFIX_PATH="$root/usr" -DEXPECTED_DIR="$root$libdir/cmake/velkproxy" \
  -DAPP_SOURCE="$source/tests/packaging/app.c" >"$work/consumer.log" 2>&1 ||
  { cat "$work/consumer.log"; fail "configure with find_package"; }
cmake --build "$work/consumer" >>"$work/consumer.log" 2>&1 ||
  { cat "$work/consumer.log"; fail "build with find_package"; }
[ "$(run "$work/consumer/app")" = "client: ok" ] || fail "program built with find_package"

# The packaged command, against the packaged library.
[ "$(run "$root/usr/bin/velkproxy" --version)" = "velkproxy 4.0.0" ] || fail "packaged command"
[ "$(run "$root/usr/bin/velkproxy" url https://10.1.2.3/)" = "direct://" ] || fail "packaged url"

echo "packages: libvelkproxy4 and libvelkproxy-dev, built against with pkg-config and find_package"
