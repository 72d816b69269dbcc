#!/usr/bin/env bash
# Checks the files shipped with kx520-exporter with the tools that read them: the alerting rules
# (promtool check rules, and their unit tests with promtool test rules) and the systemd unit
# (systemd-analyze verify, its program replaced by one that exists here). Prints SKIPPED: and
# succeeds when a tool is missing (scripts/install-deps.sh installs both).
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)

if ! command -v promtool >/dev/null; then
  echo "SKIPPED: promtool is not installed (package prometheus)"
  exit 0
fi
if ! command -v systemd-analyze >/dev/null; then
  echo "SKIPPED: systemd-analyze is not installed (package systemd)"
  exit 0
fi

cd "$source_dir/contrib/prometheus"
promtool check rules kx520-alerts.yml
promtool test rules kx520-alerts.test.yml

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sed "s#^ExecStart=/usr/bin/kx520-exporter#ExecStart=/bin/true#" \
  "$source_dir/packaging/kx520-exporter.service" >"$work/kx520-exporter.service"
# The manual page is installed with the package, not here.
output=$(systemd-analyze verify --man=no "$work/kx520-exporter.service" 2>&1) || {
  echo "$output"
  exit 1
}
# verify reports some findings as warnings on a zero exit: none is accepted.
if [[ -n "$output" ]]; then
  echo "$output"
  exit 1
fi
echo "exporter files: rules, rule tests and systemd unit are valid"
