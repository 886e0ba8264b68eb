#!/bin/bash
# SPDX-License-Identifier: MIT
# A packager's build from source: configure with the defaults while GoogleTest
# and Google Benchmark cannot be found, build, install with DESTDIR under
# the prefix /usr, and find every file at its GNUInstallDirs place; warnings
# are no errors unless asked for.
#   source_build_test.sh SOURCE_DIR WORK_DIR
set -euo pipefail
source=$1
work=$2
fail() {
  echo "FAIL: $*"
  exit 1
}
rm -rf "$work"
mkdir -p "$work"
cmake -S "$source" -B "$work/build" -G Ninja -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON \
  >"$work/log" 2>&1 || { cat "$work/log"; fail "configure with the defaults"; }
! grep -q -- '-Werror' "$work/build/build.ninja" || fail "-Werror without VELKPROXY_WERROR"
cmake --build "$work/build" >>"$work/log" 2>&1 || { tail -n 30 "$work/log"; fail "build"; }
DESTDIR=$work/root cmake --install "$work/build" >>"$work/log" 2>&1 ||
  { tail -n 30 "$work/log"; fail "install"; }

libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$work/build/CMakeCache.txt")
for f in "usr/$libdir/libvelkproxy.so.4.3.0" "usr/$libdir/libvelkproxy.so.4" "usr/$libdir/libvelkproxy.so" \
         "usr/$libdir/pkgconfig/velkproxy.pc" "usr/$libdir/cmake/velkproxy/velkproxyConfig.cmake" \
         usr/include/velkproxy.h usr/bin/velkproxy usr/share/man/man1/velkproxy.1 \
         usr/share/man/man3/velkproxy.3; do
  [ -e "$work/root/$f" ] || fail "not installed: /$f"
done
grep -qx "libdir=\${prefix}/$libdir" "$work/root/usr/$libdir/pkgconfig/velkproxy.pc" ||
  fail "pkg-config libdir: $(grep '^libdir=' "$work/root/usr/$libdir/pkgconfig/velkproxy.pc")"
! find "$work/build" -name '*_tests' -o -name velkproxy_bench | grep -q . ||
  fail "tests or benchmarks built without being asked for"
echo "source build: defaults without GoogleTest, installed under /usr/$libdir"
