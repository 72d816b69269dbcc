#!/usr/bin/env bash
# Quick start: installs what is needed, builds the release preset, and runs the utility against
# two simulated bridges and one more on a private virtual Ethernet link:
#
#   kx520-sim in one network namespace, on one end of a veth pair;
#   kx520ctl in a second namespace, on the other end: list, info, status, survey.
#
# Nothing leaves the pair: the tool never sees the machine's own network. The namespaces and the
# simulator are removed whatever happens. Creating namespaces needs root, so after building (as
# the calling user) the script runs the rest of itself through sudo.
#
# The window: open_window below is the hook that opens kx520-util on the simulated bridges instead
# of running kx520ctl when a display is present. It is off until the window can run the demo
# (KX_DEMO_WINDOW=1 turns it on); then make it the default.
#
# KX_DEMO_BIN runs already built programs from another folder (the network part only:
# `sudo KX_DEMO_BIN=build/x/bin scripts/demo.sh --network-part`).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

if [[ "${1:-}" != "--network-part" ]]; then
  scripts/install-deps.sh
  cmake --preset release -DKX_BUILD_TESTS=OFF
  cmake --build --preset release -j "$(nproc)"
  if [[ $(id -u) -ne 0 ]]; then
    exec sudo -- env "DISPLAY=${DISPLAY:-}" "WAYLAND_DISPLAY=${WAYLAND_DISPLAY:-}" \
      "XAUTHORITY=${XAUTHORITY:-}" "KX_DEMO_WINDOW=${KX_DEMO_WINDOW:-}" \
      "KX_DEMO_BIN=${KX_DEMO_BIN:-}" "$0" --network-part
  fi
fi

# The programs exist only once the build above has run, so the folder is resolved after it.
bin_dir="${KX_DEMO_BIN:-$root/build/release/bin}"
if [[ ! -x "$bin_dir/kx520ctl" || ! -x "$bin_dir/kx520-sim" ]]; then
  echo "demo: no built programs in $bin_dir; run scripts/demo.sh without arguments to build them." >&2
  exit 1
fi
bin=$(realpath "$bin_dir")

ns_tool="kxdemo$$t"
ns_sim="kxdemo$$s"
if_tool="kxd$$t"
if_sim="kxd$$s"
sim_pid=""
work=$(mktemp -d)

cleanup() {
  if [[ -n "$sim_pid" ]]; then
    kill -TERM "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  ip netns del "$ns_tool" 2>/dev/null || true
  ip netns del "$ns_sim" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

ip netns add "$ns_tool"
ip netns add "$ns_sim"
ip link add "$if_tool" netns "$ns_tool" type veth peer name "$if_sim" netns "$ns_sim"
for pair in "$ns_tool:$if_tool" "$ns_sim:$if_sim"; do
  ns=${pair%%:*}
  ifc=${pair#*:}
  ip netns exec "$ns" sysctl -q -w "net.ipv6.conf.$ifc.disable_ipv6=1"
  ip -n "$ns" link set "$ifc" up
done

# Three bridges with the simulator's default password "admin".
ip netns exec "$ns_sim" "$bin/kx520-sim" --interface "$if_sim" \
  --bridge "name=Workshop,mac=02:4b:58:35:32:01" \
  --bridge "name=Warehouse,mac=02:4b:58:35:32:02,ssid=Storage,region=5" \
  --bridge "name=Office,mac=02:4b:58:35:32:03,link=no-signal" \
  >"$work/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 50); do
  [[ $(wc -l <"$work/sim.out") -ge 3 ]] && break
  sleep 0.1
done
echo "Simulated bridges on $if_sim:"
sed 's/^/  /' "$work/sim.out"

# Hook for the window: once kx520-util can be pointed at an interface, open it here on the
# tool's end of the pair and stop.
open_window() {
  ip netns exec "$ns_tool" "$bin/kx520-util"
}
if [[ "${KX_DEMO_WINDOW:-}" == 1 && (-n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}") &&
  -x "$bin/kx520-util" ]]; then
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
