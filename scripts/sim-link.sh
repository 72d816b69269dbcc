# shellcheck shell=bash
# Sourced by scripts/demo.sh and scripts/user-guide.sh (as root): the private virtual Ethernet
# link that the demo's simulated bridges live on.
#
#   sim_link_up PREFIX [eth0]
#       creates the namespaces PREFIXt (the utility's end) and PREFIXs (the simulator's end),
#       joined by a veth pair, IPv6 off, links up; sets ns_tool, ns_sim, if_tool, if_sim and a
#       scratch folder work. With "eth0" both ends are called eth0 and get fixed addresses, so
#       that nothing shown depends on the run. Everything is removed when the script exits.
#   sim_link_start_bridges BIN_DIR
#       starts kx520-sim with the demo's three bridges (password "admin") on the simulator's end
#       and waits until it has listed them (its output is in $work/sim.out).

sim_pid=""

sim_link_cleanup() {
  if [[ -n "$sim_pid" ]]; then
    kill -TERM "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  ip netns del "$ns_tool" 2>/dev/null || true
  ip netns del "$ns_sim" 2>/dev/null || true
  rm -rf "$work"
}

sim_link_up() {
  local prefix=$1 naming=${2:-}
  ns_tool="${prefix}t"
  ns_sim="${prefix}s"
  if_tool="kx$$t"
  if_sim="kx$$s"
  work=$(mktemp -d)
  trap sim_link_cleanup EXIT
  trap 'exit 130' INT TERM

  ip netns add "$ns_tool"
  ip netns add "$ns_sim"
  ip link add "$if_tool" netns "$ns_tool" type veth peer name "$if_sim" netns "$ns_sim"
  if [[ "$naming" == eth0 ]]; then
    ip -n "$ns_tool" link set "$if_tool" name eth0
    ip -n "$ns_sim" link set "$if_sim" name eth0
    ip -n "$ns_tool" link set eth0 address 02:00:00:00:00:01
    ip -n "$ns_sim" link set eth0 address 02:00:00:00:00:02
    if_tool=eth0
    if_sim=eth0
  fi
  local ns ifc
  for ns in "$ns_tool" "$ns_sim"; do
    ifc=$if_tool
    [[ "$ns" == "$ns_sim" ]] && ifc=$if_sim
    ip netns exec "$ns" sysctl -q -w "net.ipv6.conf.$ifc.disable_ipv6=1"
    ip -n "$ns" link set "$ifc" up
  done
}

sim_link_start_bridges() {
  local bin=$1
  ip netns exec "$ns_sim" "$bin/kx520-sim" --interface "$if_sim" \
    --bridge "name=Workshop,mac=02:4b:58:35:32:01" \
    --bridge "name=Warehouse,mac=02:4b:58:35:32:02,ssid=Storage,region=5" \
    --bridge "name=Office,mac=02:4b:58:35:32:03,link=no-signal" \
    >"$work/sim.out" 2>&1 &
  sim_pid=$!
  for _ in $(seq 50); do
    [[ $(wc -l <"$work/sim.out") -ge 3 ]] && return 0
    sleep 0.1
  done
}
