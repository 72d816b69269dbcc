# Benchmark section "discovery", sourced by bench/run.sh (see there for the variables it sets), or
# run on its own as root:  bench/section_discovery.sh [BUILD_DIR]   (default build/release).
#
# Wall times of whole kx520ctl runs, process start included, against kx520-sim on the far end:
#   status MAC        one bridge, named by its MAC address        target <= 50 ms
#   list              two adapters (a second veth pair), one bridge on each; both must be
#                     listed                                      target <= 1200 ms
#   list, 100 bridges one kx520-sim with 100 bridges on one veth: all 100 listed, sorted by MAC
kx_discovery_wall_ms() {
  # Runs "$@" and prints its wall time in milliseconds; its output goes to $kx_discovery_out.
  local start end
  start=$EPOCHREALTIME
  "$@" >"$kx_discovery_out" 2>"$kx_discovery_out.err"
  local status=$?
  end=$EPOCHREALTIME
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", (b - a) * 1000 }'
  return $status
}

kx_discovery_section() {
  local status=0 sim sim2 ms count sorted
  local bridge=02:4b:58:35:32:01 other=02:4b:58:35:32:02
  local if_c="${KX_IF_A:0:12}c" if_d="${KX_IF_B:0:12}d"
  kx_discovery_out=$(mktemp)

  kx_start B "$KX_BIN/kx520-sim" --interface "$KX_IF_B" --bridge "name=first,mac=$bridge" >/dev/null
  sim=$KX_STARTED_PID
  sleep 0.5 # it opens its interface

  # One untimed run first, so that the program is in the page cache like the timed ones.
  kx_in A env KX520_PASSWORD=admin "$KX_BIN/kx520ctl" -i "$KX_IF_A" status "$bridge" \
    >/dev/null 2>&1
  local best="" i
  for i in 1 2 3 4 5; do
    ms=$(kx_discovery_wall_ms kx_in A env KX520_PASSWORD=admin "$KX_BIN/kx520ctl" \
      -i "$KX_IF_A" status "$bridge") || status=1
    if [[ -z "$best" ]] || awk -v a="$ms" -v b="$best" 'BEGIN { exit !(a < b) }'; then
      best=$ms
    fi
    echo "  kx520ctl status MAC, run $i                  $ms ms"
  done
  echo "  kx520ctl status MAC, best of 5                $best ms (target <= 50 ms)"
  echo "discovery_status_mac_ms=$best" >>"$KX_RESULTS"

  # Then a second veth pair between the same namespaces, for the search over two adapters. (Every
  # command opens each adapter present once to see whether it can be used, which costs ~30 ms
  # of kernel waits per adapter: status MAC is timed with one adapter, as its target assumes.)
  ip link add "$if_c" netns "$KX_NS_A" type veth peer name "$if_d" netns "$KX_NS_B" || return 1
  ip netns exec "$KX_NS_A" sysctl -q -w "net.ipv6.conf.$if_c.disable_ipv6=1"
  ip netns exec "$KX_NS_B" sysctl -q -w "net.ipv6.conf.$if_d.disable_ipv6=1"
  ip -n "$KX_NS_A" link set "$if_c" up
  ip -n "$KX_NS_B" link set "$if_d" up

  kx_start B "$KX_BIN/kx520-sim" --interface "$if_d" --bridge "name=second,mac=$other" >/dev/null
  sim2=$KX_STARTED_PID
  sleep 0.5 # it opens its interface
  ms=$(kx_discovery_wall_ms kx_in A "$KX_BIN/kx520ctl" --json list) || status=1
  count=$(grep -o '"mac"' "$kx_discovery_out" | wc -l)
  echo "  kx520ctl list, two adapters, $count bridges       $ms ms (target <= 1200 ms)"
  if [[ $count -ne 2 ]]; then
    echo "  expected both bridges listed"
    status=1
  fi
  echo "discovery_list_two_adapters_ms=$ms" >>"$KX_RESULTS"
  kx_stop "$sim"
  kx_stop "$sim2"
  ip -n "$KX_NS_A" link del "$if_c" 2>/dev/null

  local args=() k
  for ((k = 0; k < 100; k++)); do
    # Started in descending order, so that the listing has something to sort.
    args+=(--bridge "name=b$((99 - k)),mac=$(printf '02:4b:58:00:00:%02x' $((99 - k)))")
  done
  kx_start B "$KX_BIN/kx520-sim" --interface "$KX_IF_B" "${args[@]}" >/dev/null
  sim=$KX_STARTED_PID
  sleep 0.5
  ms=$(kx_discovery_wall_ms kx_in A "$KX_BIN/kx520ctl" -i "$KX_IF_A" list) || status=1
  count=$(grep -c '^[0-9]' "$kx_discovery_out")
  sorted=no
  if awk 'NR > 1 { print $3 }' "$kx_discovery_out" | sort -c 2>/dev/null; then sorted=yes; fi
  echo "  kx520ctl list, 100 bridges on one veth      $count listed, sorted: $sorted," \
    "$ms ms (target: 100, sorted)"
  if [[ $count -ne 100 || $sorted != yes ]]; then status=1; fi
  echo "discovery_list_100_count=$count discovery_list_100_ms=$ms" | tr ' ' '\n' >>"$KX_RESULTS"
  kx_stop "$sim"
  rm -f "$kx_discovery_out" "$kx_discovery_out.err"
  return "$status"
}

if [[ "${BASH_SOURCE[0]}" == "$0" ]]; then
  # On its own: a namespace pair of its own, removed whatever happens.
  set -uo pipefail
  kx_here=$(cd "$(dirname "$0")" && pwd)
  KX_BIN=$(cd "${1:-$(dirname "$kx_here")/build/release}/bin" && pwd)
  if [[ $(id -u) -ne 0 ]]; then
    echo "$0 needs root (network namespaces, raw frames)" >&2
    exit 1
  fi
  # shellcheck source=bench/netns.sh
  source "$kx_here/netns.sh"
  KX_RESULTS=$(mktemp)
  trap 'kx_netns_destroy; rm -f "$KX_RESULTS"' EXIT
  kx_netns_create || exit 1
  echo "== discovery"
  kx_discovery_section
  kx_status=$?
  cat "$KX_RESULTS"
  exit "$kx_status"
fi
kx_discovery_section
return $?
