# Network-namespace helpers for the benchmark harness (sourced, not run).
#
#   kx_netns_create          two namespaces joined by a veth pair, both ends up, IPv6 off; sets and
#                            exports KX_NS_A KX_NS_B KX_IF_A KX_IF_B KX_MAC_A KX_MAC_B
#   kx_netns_destroy         deletes both namespaces (and with them the veth pair)
#   kx_in A|B CMD...         runs CMD inside namespace A or B
#   kx_start A|B CMD...      starts CMD in the background inside the namespace; sets KX_STARTED_PID
#   kx_stop PID              SIGTERM, then SIGKILL after 3 s; waits for it
#
# Names carry the shell's pid ("kxb<pid>a"/"kxb<pid>b"), so concurrent runs do not meet. Call
# kx_netns_destroy from an EXIT trap so nothing is left behind; nothing is sent outside the pair.

kx_netns_create() {
  KX_NS_A="kxb$$a"
  KX_NS_B="kxb$$b"
  KX_IF_A="kxb$$a"
  KX_IF_B="kxb$$b"
  KX_IF_A=${KX_IF_A:0:15}
  KX_IF_B=${KX_IF_B:0:15}
  ip netns add "$KX_NS_A" || return 1
  ip netns add "$KX_NS_B" || return 1
  ip link add "$KX_IF_A" netns "$KX_NS_A" type veth peer name "$KX_IF_B" netns "$KX_NS_B" ||
    return 1
  local side ns ifc
  for side in A B; do
    ns="KX_NS_$side"
    ifc="KX_IF_$side"
    ip netns exec "${!ns}" sysctl -q -w "net.ipv6.conf.${!ifc}.disable_ipv6=1" || return 1
    ip -n "${!ns}" link set "${!ifc}" up || return 1
  done
  KX_MAC_A=$(ip netns exec "$KX_NS_A" cat "/sys/class/net/$KX_IF_A/address")
  KX_MAC_B=$(ip netns exec "$KX_NS_B" cat "/sys/class/net/$KX_IF_B/address")
  export KX_NS_A KX_NS_B KX_IF_A KX_IF_B KX_MAC_A KX_MAC_B
}

kx_netns_destroy() {
  if [[ -n "${KX_NS_A:-}" ]]; then ip netns del "$KX_NS_A" 2>/dev/null || true; fi
  if [[ -n "${KX_NS_B:-}" ]]; then ip netns del "$KX_NS_B" 2>/dev/null || true; fi
  return 0
}

kx_in() {
  local ns="KX_NS_$1"
  shift
  ip netns exec "${!ns}" "$@"
}

kx_start() {
  local ns="KX_NS_$1"
  shift
  ip netns exec "${!ns}" "$@" &
  KX_STARTED_PID=$!
}

kx_stop() {
  local pid=$1 i
  kill -TERM "$pid" 2>/dev/null || return 0
  for i in $(seq 30); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  return 0
}
