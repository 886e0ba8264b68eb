#!/bin/bash
# SPDX-License-Identifier: MIT
# velkproxy-watch.service as systemd reads it: verify says nothing, and the
# exposure that systemd-analyze security gives stays low.
#   unit_test.sh UNIT COMMAND
# Exits 77 (skipped) without systemd-analyze.
set -euo pipefail
unit=$1
command=$2
if ! command -v systemd-analyze >/dev/null; then
  echo "SKIPPED: no systemd-analyze"
  exit 77
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
# The built command in place of the installed one, which verify looks for.
sed "s|^ExecStart=[^ ]*|ExecStart=$command|" "$unit" >"$dir/velkproxy-watch.service"
grep -q "^ExecStart=$command watch " "$dir/velkproxy-watch.service" || {
  echo "FAIL: no ExecStart running watch in $unit"
  exit 1
}
out=$(systemd-analyze verify --man=no "$dir/velkproxy-watch.service" 2>&1) || {
  echo "FAIL: systemd-analyze verify: $out"
  exit 1
}
[ -z "$out" ] || {
  echo "FAIL: systemd-analyze verify is not silent: $out"
  exit 1
}
security=$(systemd-analyze security --offline=true --threshold=30 "$dir/velkproxy-watch.service" 2>&1) || {
  echo "$security"
  echo "FAIL: the unit's exposure is above 3.0"
  exit 1
}
echo "$security" | grep 'Overall exposure'
