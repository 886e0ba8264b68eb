#!/bin/bash
# SPDX-License-Identifier: MIT
# The descriptor tests pass in a checkout whose path holds the names that
# they look for.  The sources are cloned under such a path and the tests run
# from a ctest tree inside the clone, with a descriptor of a file there held
# open as ctest holds its own log: the copy program inherits neither, but
# both are open in the test process, where a match by substring would take
# them for the library's files.
#   checkout_path_test.sh SOURCE_DIR WORK_DIR TEST_BINARY
set -euo pipefail
source_dir=$1
work=$2
binary=$3
if ! git -C "$source_dir" rev-parse --git-dir >/dev/null 2>&1; then
  echo "skipped: $source_dir is not a git checkout"
  exit 77
fi
rm -rf "$work"
clone="$work/etc/tmp/velkproxy.conf/velkproxy"
mkdir -p "$(dirname "$clone")"
git -c safe.directory='*' clone --quiet --no-hardlinks "$source_dir" "$clone"
tree="$clone/build"
mkdir -p "$tree"
held="$tree/held velkproxy.log"
: >"$held"
exec 7>>"$held"

filters=(ConfTest.CopyRunsTheProgramWithItsFixedArgumentsAndNoExtraDescriptor
         SaveTest.LeavesNoDescriptorOpenAndHandsNoneToTheCopyProgram)
{
  # First, that the fault is real here: the test process holds a descriptor
  # of a file under the clone.
  printf 'add_test(HeldUnderTheClone /bin/sh -c "ls -l /proc/self/fd/ | grep -qF -- %s")\n' \
    "'$tree/'"
  for filter in "${filters[@]}"; do
    printf 'add_test(%s "%s" "--gtest_filter=%s")\n' "$filter" "$binary" "$filter"
    printf 'set_tests_properties(%s PROPERTIES WORKING_DIRECTORY "%s")\n' "$filter" "$clone"
  done
} >"$tree/CTestTestfile.cmake"

out=$(ctest --test-dir "$tree" --verbose 2>&1) || {
  echo "$out"
  exit 1
}
echo "$out"
# Each ran its one test (none was filtered away) and none skipped.
[ "$(grep -c '\[  PASSED  \] 1 test\.' <<<"$out")" = "${#filters[@]}" ] || {
  echo "not every descriptor test ran and passed"
  exit 1
}
! grep -q '\[  SKIPPED \]' <<<"$out" || { echo "a descriptor test skipped"; exit 1; }
rm -rf "$work"
