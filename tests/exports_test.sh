#!/bin/bash
# The library's dynamic symbols are exactly the functions of its version
# script, all in the one version node VELKPROXY_4, and its SONAME is
# libvelkproxy.so.4.
set -euo pipefail
lib=$1
map=$2
expected=$(sed -n 's/^ *\([A-Za-z0-9_]*\);$/\1/p' "$map" | sort)
symbols=$(nm -D --defined-only "$lib" | awk '{print $3}')
actual=$(sed 's/@.*//' <<<"$symbols" | grep -vx 'VELKPROXY_4' | sort)
if [ "$expected" != "$actual" ]; then
  echo "exported symbols differ from the version script (- expected, + actual):"
  diff <(echo "$expected") <(echo "$actual") || true
  exit 1
fi
versions=$(sed -n 's/.*@@*//p' <<<"$symbols" | sort -u)
[ "$versions" = "VELKPROXY_4" ] || { echo "version nodes: $versions"; exit 1; }
soname=$(readelf -d "$lib" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')
[ "$soname" = "libvelkproxy.so.4" ] || { echo "SONAME: $soname"; exit 1; }
echo "exports: $(wc -l <<<"$actual") functions, version VELKPROXY_4, SONAME $soname"
