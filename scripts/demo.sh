#!/usr/bin/env bash
# Quick start: installs what the build needs, builds the release preset's programs that the demo
# runs, and runs the utility against three simulated bridges on a private virtual Ethernet link:
#
#   kx520-sim in one network namespace, on one end of a veth pair;
#   in a second namespace, on the other end: the window kx520-util when a display is present
#   (log in with the password "admin"), otherwise kx520ctl: list, info, status, survey.
#
# Nothing leaves the pair: the utility never sees the machine's own network. The namespaces and
# the simulator are removed whatever happens, also when the window is closed. Creating namespaces
# needs root, so after building (as the calling user) the script runs the rest of itself through
# sudo. The window itself runs as the calling user, not as root: the built kx520-util is given
# the raw-network capability (setcap cap_net_raw+ep) instead.
#
# KX_DEMO_BIN runs already built programs from another folder (the network part only:
# `sudo KX_DEMO_BIN=build/x/bin scripts/demo.sh --network-part`).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

if [[ "${1:-}" != "--network-part" ]]; then
  scripts/install-deps.sh
  # Only the programs the demo runs; `cmake --build --preset release` builds the rest.
  cmake --preset release
  cmake --build --preset release -j "$(nproc)" --target kx520-util kx520ctl kx520-sim
  if [[ $(id -u) -ne 0 ]]; then
    exec sudo -- env "DISPLAY=${DISPLAY:-}" "WAYLAND_DISPLAY=${WAYLAND_DISPLAY:-}" \
      "XAUTHORITY=${XAUTHORITY:-}" "XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-}" \
      "KX_DEMO_BIN=${KX_DEMO_BIN:-}" "$0" --network-part
  fi
fi

# Settings passed through sudo arrive empty when the caller had none; an empty XAUTHORITY would
# hide the user's own authority file from the window.
for setting in DISPLAY WAYLAND_DISPLAY XAUTHORITY XDG_RUNTIME_DIR; do
  if [[ -z "${!setting:-}" ]]; then unset "$setting"; fi
done

# The programs exist only once the build above has run, so the folder is resolved after it.
bin_dir="${KX_DEMO_BIN:-$root/build/release/bin}"
if [[ ! -x "$bin_dir/kx520ctl" || ! -x "$bin_dir/kx520-sim" ]]; then
  echo "demo: no built programs in $bin_dir; run scripts/demo.sh without arguments to build them." >&2
  exit 1
fi
bin=$(realpath "$bin_dir")

# shellcheck source=scripts/sim-link.sh
source "$root/scripts/sim-link.sh"
sim_link_up "kxdemo$$"
sim_link_start_bridges "$bin"
echo "Simulated bridges on $if_sim:"
sed 's/^/  /' "$work/sim.out"

# The window, when there is a display to show it on: kx520-util on the tool's end of the pair
# (-i), as the user who ran the demo, with the raw-network capability on the program file. The
# demo ends, and cleans up, when the window is closed.
open_window() {
  local program="$bin/kx520-util"
  setcap cap_net_raw+ep "$program"
  local as_user=()
  if [[ -n "${SUDO_UID:-}" && "${SUDO_UID}" != 0 ]]; then
    local home
    home=$(getent passwd "$SUDO_UID" | cut -d: -f6)
    as_user=(setpriv --reuid="$SUDO_UID" --regid="$SUDO_GID" --init-groups --
      env "HOME=$home" "USER=${SUDO_USER:-}" "LOGNAME=${SUDO_USER:-}")
  else
    echo "demo: started as root itself, so the window runs as root." >&2
  fi
  echo
  echo "Opening kx520-util on $if_tool: choose a bridge, log in with the password \"admin\"."
  echo "Close the window to end the demo."
  ip netns exec "$ns_tool" "${as_user[@]}" "$program" -i "$if_tool"
}
if [[ (-n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}") && -x "$bin/kx520-util" ]]; then
  open_window
  exit 0
fi

export KX520_PASSWORD=admin
ctl() {
  echo
  echo "\$ kx520ctl $*"
  ip netns exec "$ns_tool" "$bin/kx520ctl" -i "$if_tool" "$@"
}
ctl list
ctl info Workshop
ctl status Workshop
ctl survey 02-4b-58-35-32-02
ctl --json status Office
