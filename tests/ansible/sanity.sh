#!/bin/bash
# SPDX-License-Identifier: MIT
# The collection checked as Ansible checks its collections, as far as this
# machine allows: ansible-test sanity's tests that need no virtual
# environment from the Python registry, ansible-doc on every module and the
# role, and pycodestyle, pylint and yamllint from Debian's packages in
# place of the registry's pep8, pylint and yamllint tests.  On a copy, so
# that ansible-test's output stays out of the sources.
#   sanity.sh COLLECTION_DIR WORK_DIR BINDING_DIR
set -euo pipefail
collection=$(cd "$1" && pwd)
rm -rf "$2"
mkdir -p "$2"
work=$(cd "$2" && pwd)
binding=$(cd "$3" && pwd)
copy=$work/ansible_collections/velkproxy/appliance
mkdir -p "$copy" "$work/home"
cp -a "$collection/." "$copy"
export HOME=$work/home ANSIBLE_COLLECTIONS_PATH=$work ANSIBLE_LOCAL_TEMP=$work/local-tmp
export PYTHONDONTWRITEBYTECODE=1
failed=0
# ansible-doc exits 0 for a plugin it cannot find: the documentation's
# options must be there.
doc() {
  ansible-doc --json -t "$1" "$2" | /usr/bin/python3 -c '
import json, sys
doc = json.load(sys.stdin)[sys.argv[1]]
entry = doc["doc"] if "doc" in doc else doc["entry_points"]["main"]
assert entry["options"] and (sys.argv[2] == "role" or (doc["examples"] and doc["return"]))
' "$2" "$1"
}
step() {
  echo "== $*"
  "$@" || { echo "FAIL: $*"; failed=1; }
}
cd "$copy"
# ansible-test takes the collection's files from its repository.
git init -q . && git add -A
python=$(/usr/bin/python3 -c 'import sys; print("%d.%d" % sys.version_info[:2])')
# These build a virtual environment from the Python registry.
needs_registry=(ansible-doc import pep8 pylint runtime-metadata validate-modules yamllint)
skips=()
for test in "${needs_registry[@]}"; do skips+=(--skip-test "$test"); done
step ansible-test sanity --python "$python" "${skips[@]}"
for module in plugins/modules/*.py; do
  name=$(basename "$module" .py)
  step doc module "velkproxy.appliance.$name"
done
step doc role velkproxy.appliance.appliance
# The whole role, as a playbook names it.
printf '%s\n' '- hosts: localhost' '  gather_facts: false' '  roles:' \
  '    - role: velkproxy.appliance.appliance' '      appliance_relay: true' >"$work/role.yml"
step ansible-playbook --syntax-check -i localhost, "$work/role.yml"
step pycodestyle --max-line-length=100 --ignore=E402,W503,W504 plugins tests
mapfile -t sources < <(cd "$work" && find ansible_collections -name '*.py' | sort)
(cd "$work" && step env PYTHONPATH="$binding:$work" pylint --rcfile="$copy/.pylintrc" "${sources[@]}")
step yamllint -s .
exit "$failed"
