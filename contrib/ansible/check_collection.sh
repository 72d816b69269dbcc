#!/usr/bin/env bash
# Checks the kx520.bridge collection with the tools that read it: ansible-doc renders each
# module's documentation, ansible-lint (production profile) passes the example playbook, and
# ansible-playbook runs the modules against a stand-in for kx520ctl (tests/exit_codes.yml).
# Prints SKIPPED: and succeeds when a tool is missing (scripts/install-deps.sh installs both).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
collection="$here/ansible_collections/kx520/bridge"

for tool in ansible-doc ansible-lint ansible-playbook; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIPPED: $tool is not installed (packages ansible-core and ansible-lint)"
    exit 0
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Nothing of the user's own Ansible setup takes part, and the tools' caches stay in $work.
export ANSIBLE_CONFIG="$work/none.cfg" ANSIBLE_HOME="$work" XDG_CACHE_HOME="$work/cache"
export ANSIBLE_COLLECTIONS_PATH="$here" ANSIBLE_NOCOLOR=1

status=0
for module in "$collection"/plugins/modules/*.py; do
  name=kx520.bridge.$(basename "$module" .py)
  if ! ansible-doc "$name" >"$work/doc.txt" 2>&1 || ! grep -q "^> " "$work/doc.txt"; then
    echo "ansible-doc cannot render $name:"
    cat "$work/doc.txt"
    status=1
  fi
done

# The modules run by the Python that runs Ansible (no interpreter discovery).
python=$(head -n 1 "$(command -v ansible-playbook)")
python=${python#\#!}
python=${python%% *}
touch "$work/image.bin"
if ! ANSIBLE_PYTHON_INTERPRETER=$python ANSIBLE_PIPELINING=1 ANSIBLE_LOCAL_TEMP="$work" \
  ANSIBLE_REMOTE_TMP="$work" TMPDIR="$work" ansible-playbook -c local -i localhost, \
  -e "fake=$here/tests/fake-kx520ctl work=$work" "$here/tests/exit_codes.yml" \
  >"$work/play.txt" 2>&1 ||
  ! grep -q '^\[WARNING\]: fake sentence of exit code 14' "$work/play.txt"; then
  echo "The modules did not report kx520ctl's exit codes as they should:"
  cat "$work/play.txt"
  status=1
fi

cd "$collection"
ansible-lint --offline --nocolor examples/site.yml || status=1
exit $status
