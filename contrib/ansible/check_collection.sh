#!/usr/bin/env bash
# Checks the kx520.bridge collection with the tools that read it: ansible-doc renders each
# module's documentation, and ansible-lint (production profile) passes the example playbook.
# Prints SKIPPED: and succeeds when a tool is missing (scripts/install-deps.sh installs both).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
collection="$here/ansible_collections/kx520/bridge"

for tool in ansible-doc ansible-lint; do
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

cd "$collection"
ansible-lint --offline --nocolor examples/site.yml || status=1
exit $status
