#!/bin/bash
# SPDX-License-Identifier: MIT
# A unit of the command as systemd reads it: verify says nothing, its
# ExecStart runs the verb the unit is named for, and the exposure that
# systemd-analyze security gives stays at or below THRESHOLD (tenths).
#   unit_test.sh UNIT COMMAND THRESHOLD
# Exits 77 (skipped) without systemd-analyze.
set -euo pipefail
unit=$1
command=$2
threshold=$3
if ! command -v systemd-analyze >/dev/null; then
  echo "SKIPPED: no systemd-analyze"
  exit 77
fi
name=$(basename "$unit")
verb=${name#velkproxy-}
verb=${verb%.service}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
# The built command in place of the installed one, which verify looks for.
sed "s|^ExecStart=[^ ]*|ExecStart=$command|" "$unit" >"$dir/$name"
grep -Eq "^ExecStart=$command $verb( |$)" "$dir/$name" || {
  echo "FAIL: no ExecStart running $verb in $unit"
  exit 1
}
out=$(systemd-analyze verify --man=no "$dir/$name" 2>&1) || {
  echo "FAIL: systemd-analyze verify: $out"
  exit 1
}
[ -z "$out" ] || {
  echo "FAIL: systemd-analyze verify is not silent: $out"
  exit 1
}
security=$(systemd-analyze security --offline=true --threshold="$threshold" "$dir/$name" 2>&1) || {
  echo "$security"
  echo "FAIL: the exposure of $name is above $threshold tenths"
  exit 1
}
echo "$security" | grep 'Overall exposure'
