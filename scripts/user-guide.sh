#!/usr/bin/env bash
# Regenerates the README's user guide from a real session: the pictures in docs/images/ and the
# section between the markers <!-- user-guide:begin --> and <!-- user-guide:end --> of README.md,
# written from the template docs/user-guide.md.in.
#
# Like the demo, it runs kx520-sim with the demo's three bridges on one end of a veth pair in a
# private network namespace, and the utility on the other end (named eth0 there):
#   - kx520-guide-shots builds the window kx520-util shows, on the offscreen platform, logs in to
#     the first bridge with the password "admin" and saves the login panel and each page;
#   - each template line "@run kx520ctl ARGS...@" runs that command there, in the template's
#     order, and becomes a block with the command and what it printed (standard output and
#     error); "@run=N kx520ctl ARGS...@" expects exit code N instead of 0 (diff's 1). The
#     commands share a working folder, which holds the firmware image kx520-1.5.0.bin (written
#     by kx520-guide-image) for the upgrade example and the password file admin.pw;
#   - the template's lines from "@file NAME@" to "@end@" are written to NAME in that folder
#     (mode 600, as the inventory must be) and shown as a block.
# A command that fails ends the script and leaves README.md and docs/images/ as they were.
#
# It installs what is needed and builds the release preset's programs as the calling user, then
# runs the rest of itself through sudo (namespaces need root); the files it writes belong to the
# calling user. KX_GUIDE_BIN runs already built programs from another folder instead (no install,
# no build): `KX_GUIDE_BIN=build/debug/bin scripts/user-guide.sh`.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

programs=(kx520ctl kx520-sim kx520-guide-shots kx520-guide-image)

if [[ "${1:-}" != "--network-part" ]]; then
  if [[ -z "${KX_GUIDE_BIN:-}" ]]; then
    scripts/install-deps.sh
    cmake --preset release -DKX_BUILD_TESTS=ON -DKX_BUILD_GUI=ON
    cmake --build --preset release -j "$(nproc)" --target "${programs[@]}"
  fi
  if [[ $(id -u) -ne 0 ]]; then
    exec sudo -- env "KX_GUIDE_BIN=${KX_GUIDE_BIN:-}" "$0" --network-part
  fi
fi

bin_dir="${KX_GUIDE_BIN:-$root/build/release/bin}"
for program in "${programs[@]}"; do
  if [[ ! -x "$bin_dir/$program" ]]; then
    echo "user-guide: $bin_dir/$program is missing; run scripts/user-guide.sh without" \
      "KX_GUIDE_BIN to build it." >&2
    exit 1
  fi
done
bin=$(realpath "$bin_dir")
template="$root/docs/user-guide.md.in"
begin_marker="<!-- user-guide:begin -->"
end_marker="<!-- user-guide:end -->"
if [[ $(grep -cxF "$begin_marker" README.md) -ne 1 || $(grep -cxF "$end_marker" README.md) -ne 1 ]]; then
  echo "user-guide: README.md must hold the lines $begin_marker and $end_marker once each." >&2
  exit 1
fi

# Each end is called eth0 inside its namespace and has a fixed address, so nothing in the guide
# depends on this run's names.
# shellcheck source=scripts/sim-link.sh
source "$root/scripts/sim-link.sh"
sim_link_up "kxguide$$" eth0
sim_link_start_bridges "$bin"

# The pictures.
mkdir -p "$work/images" "$work/xdg" "$work/run"
chmod 0700 "$work/xdg"
printf 'admin\n' >"$work/password"
chmod 0600 "$work/password"
cp "$work/password" "$work/run/admin.pw"
"$bin/kx520-guide-image" "$work/run/kx520-1.5.0.bin" 1.5.0 "Jun 12 2007" 09:30:00 98304
(cd "$work/run" && ip netns exec "$ns_tool" env QT_QPA_PLATFORM=offscreen \
  XDG_RUNTIME_DIR="$work/xdg" "$bin/kx520-guide-shots" eth0 "$work/password" \
  kx520-1.5.0.bin "$work/images")

# The command-line tasks: each "@run kx520ctl ...@" line of the template becomes a block with
# the command and its output.
export KX520_PASSWORD=admin
run_command() {
  local -a words
  local expected=${2:-0}
  read -ra words <<<"$1"
  if [[ "${words[0]}" != kx520ctl ]]; then
    echo "user-guide: the template may run kx520ctl only, not: $1" >&2
    return 1
  fi
  echo "\$ $1" >&2
  local output status=0
  output=$(cd "$work/run" && ip netns exec "$ns_tool" "$bin/kx520ctl" "${words[@]:1}" 2>&1) ||
    status=$?
  printf '%s\n' "$output" >&2
  if ((status != expected)); then
    echo "user-guide: \"$1\" ended with exit code $status, not $expected." >&2
    return 1
  fi
  # shellcheck disable=SC2016 # the $ is the prompt shown before the command
  printf '```\n$ %s\n%s\n```\n' "$1" "$output"
}
section="$work/section.md"
file=""
while IFS= read -r line || [[ -n "$line" ]]; do
  if [[ -n "$file" ]]; then
    if [[ "$line" == "@end@" ]]; then
      printf '```\n' >>"$section"
      file=""
    else
      printf '%s\n' "$line" >>"$file"
      printf '%s\n' "$line" >>"$section"
    fi
  elif [[ "$line" =~ ^@file\ ([A-Za-z0-9._-]+)@$ ]]; then
    file="$work/run/${BASH_REMATCH[1]}"
    install -m 600 /dev/null "$file"
    if [[ "$file" == *.toml ]]; then printf '```toml\n'; else printf '```\n'; fi >>"$section"
  elif [[ "$line" =~ ^@run(=([0-9]+))?\ (.*)@$ ]]; then
    run_command "${BASH_REMATCH[3]}" "${BASH_REMATCH[2]:-0}" >>"$section"
  else
    printf '%s\n' "$line" >>"$section"
  fi
done <"$template"

# README.md: the lines between the markers are replaced; the file keeps its owner and mode.
awk -v begin="$begin_marker" -v end="$end_marker" -v section="$section" '
  $0 == begin { print; while ((getline l < section) > 0) print l; skip = 1; next }
  $0 == end { skip = 0 }
  !skip { print }
' README.md >"$work/README.md"
cat "$work/README.md" >README.md
mkdir -p docs/images
for image in "$work"/images/*.png; do
  cp "$image" docs/images/
done
if [[ -n "${SUDO_UID:-}" && "${SUDO_UID}" != 0 ]]; then
  chown "$SUDO_UID:${SUDO_GID:-$SUDO_UID}" docs/images docs/images/*.png
fi
echo "user-guide: wrote docs/images/ and the user guide in README.md"
