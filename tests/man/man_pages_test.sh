#!/bin/bash
# SPDX-License-Identifier: MIT
# The manual pages render without a warning at the usual width, and the
# library's page names every exported function of the version script.
#   man_pages_test.sh MAN_DIR VERSION_SCRIPT
set -euo pipefail
dir=$1
map=$2
status=0
for page in "$dir/velkproxy.1" "$dir/velkproxy.3"; do
  warnings=$(groff -t -man -Tutf8 -ww -z "$page" 2>&1)
  warnings+=$(MANWIDTH=80 man -l --warnings=w "$page" 2>&1 >/dev/null)
  if [ -n "$warnings" ]; then
    echo "$page:"
    echo "$warnings"
    status=1
  fi
done
synopsis=$(sed -n '/^\.SH SYNOPSIS/,/^\.SH DESCRIPTION/p' "$dir/velkproxy.3")
body=$(sed -n '/^\.SH DESCRIPTION/,$p' "$dir/velkproxy.3")
for name in $(sed -n 's/^ *\([A-Za-z0-9_]*\);$/\1/p' "$map"); do
  if ! grep -q "[ *]$name(" <<<"$synopsis"; then
    echo "velkproxy.3: $name is not in the synopsis"
    status=1
  fi
  if ! grep -qE "^\.BR? $name( |$)" <<<"$body"; then
    echo "velkproxy.3: $name is not described"
    status=1
  fi
done
[ $status -eq 0 ] && echo "manual pages: render cleanly, every exported function documented"
exit $status
