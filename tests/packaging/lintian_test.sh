#!/bin/bash
# SPDX-License-Identifier: MIT
# lintian --pedantic on every package built by build_packages.sh, the source
# package too: no tag of any severity, apart from the overrides of
# debian/*.lintian-overrides and debian/source/lintian-overrides, each with
# its reason.
#   lintian_test.sh WORK_DIR
set -euo pipefail
work=$1
export TMPDIR=$work/lintian-tmp
rm -rf "$TMPDIR"
mkdir -p "$TMPDIR"
changes=("$work"/debs/*.changes)
dsc=("$work"/debs/*.dsc)
[ -f "${changes[0]}" ] && [ -f "${dsc[0]}" ] ||
  { echo "FAIL: no packages (Packaging.DebianPackagesBuild)"; exit 1; }
# Root gets a note that it is not recommended, which says nothing of the packages.
tags=$(lintian --pedantic --display-experimental --display-level '>=pedantic' --no-cfg \
         --fail-on none "${changes[0]}" "${dsc[0]}" 2>&1 | grep -v '^running with root privileges' || true)
if [ -n "$tags" ]; then
  echo "lintian --pedantic:"
  echo "$tags"
  exit 1
fi
overridden=$(lintian --pedantic --display-experimental --show-overrides --no-cfg --fail-on none \
               "${changes[0]}" "${dsc[0]}" 2>/dev/null | grep -c '^O: ' || true)
echo "lintian --pedantic: the source and $(ls "$work"/debs/*.deb | wc -l) binary packages, no tag; $overridden overridden"
