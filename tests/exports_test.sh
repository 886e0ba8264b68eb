#!/bin/bash
# SPDX-License-Identifier: MIT
# The library's dynamic symbols are exactly the functions of its version
# script, each in the version node that lists it (VELKPROXY_4, VELKPROXY_4.1
# which inherits it, VELKPROXY_4.2 which inherits 4.1, VELKPROXY_4.3 which
# inherits 4.2), and its SONAME is
# libvelkproxy.so.4.
set -euo pipefail
lib=$1
map=$2
# "name@node" for every function of the script, by the node it stands in.
expected=$(awk '/^[A-Za-z0-9_.]+ *\{/ {node=$1} /^ *[A-Za-z0-9_]+;$/ {sub(/^ */, ""); sub(/;$/, ""); print $0 "@" node}' "$map" | sort)
nodes_expected=(VELKPROXY_4 VELKPROXY_4.1 VELKPROXY_4.2 VELKPROXY_4.3)
nodes=$(sed -n 's/^\([A-Za-z0-9_.]*\) *{.*/\1/p' "$map" | sort)
[ "$nodes" = "$(printf '%s\n' "${nodes_expected[@]}")" ] || { echo "nodes of the script: $nodes"; exit 1; }
symbols=$(nm -D --defined-only "$lib" | awk '{print $3}' | sed 's/@@*/@/')
# The nodes themselves stand in the table as absolute symbols.
actual=$(grep -v '^VELKPROXY_4\(\.[123]\)\?\(@.*\)\?$' <<<"$symbols" | sort)
if [ "$expected" != "$actual" ]; then
  echo "exported symbols differ from the version script (- expected, + actual):"
  diff <(echo "$expected") <(echo "$actual") || true
  exit 1
fi
[ "$(grep -c '@VELKPROXY_4$' <<<"$actual")" = 27 ] || { echo "VELKPROXY_4 is not the 27 functions"; exit 1; }
versions=$(sed -n 's/.*@//p' <<<"$symbols" | sort -u)
[ "$versions" = "$(printf '%s\n' "${nodes_expected[@]}")" ] || { echo "version nodes: $versions"; exit 1; }
# Each later node inherits the one before it.
for pair in VELKPROXY_4.1:VELKPROXY_4 VELKPROXY_4.2:VELKPROXY_4.1 VELKPROXY_4.3:VELKPROXY_4.2; do
  readelf -V "$lib" | grep -A1 "Name: ${pair%%:*}\$" | grep -q "Parent 1: ${pair#*:}\$" ||
    { echo "${pair%%:*} does not inherit ${pair#*:}"; exit 1; }
done
soname=$(readelf -d "$lib" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')
[ "$soname" = "libvelkproxy.so.4" ] || { echo "SONAME: $soname"; exit 1; }
echo "exports: $(wc -l <<<"$actual") functions in $(echo $versions), SONAME $soname"
