#!/usr/bin/env bash
# Benchmark harness. Creates a private veth pair between two network namespaces (bench/netns.sh),
# runs the link section (bench/link_pingpong_bench: Adapter round trip vs. a raw AF_PACKET
# ping-pong, idle CPU of PumpReceive), then every bench/section_*.sh in name order, and removes
# the namespaces whatever happens. Needs root and built benchmarks (an optimised build):
#
#   cmake --preset release -DKX_BUILD_BENCH=ON && cmake --build --preset release
#   sudo bench/run.sh [BUILD_DIR]            # BUILD_DIR defaults to build/release
#   sudo KX_SECTIONS="upgrade" bench/run.sh  # only the named sections (space-separated; "link"
#                                            # is the link section), e.g. while tuning one
#
# Adding a section: write bench/section_<name>.sh. It is sourced in a subshell (a failing section
# does not stop the others) after the link section, with:
#   KX_BIN                      the folder of the built programs (BUILD_DIR/bin)
#   KX_NS_A KX_NS_B             the namespaces; KX_IF_A KX_IF_B their veth ends;
#   KX_MAC_A KX_MAC_B           the ends' MAC addresses (aa:bb:cc:dd:ee:ff)
#   KX_RESULTS                  a file of key=value lines from earlier sections; the link section
#                               adds link_raw_rtt_us, link_adapter_rtt_us, link_ratio,
#                               link_idle_cpu_ms_per_s, link_allocs_per_trip. Append your own.
#   kx_in A|B CMD, kx_start A|B CMD (sets KX_STARTED_PID), kx_stop PID   from bench/netns.sh
# A section prints its own figures and stops whatever it started. Nothing may leave the pair.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${1:-$root/build/release}
KX_BIN=$(cd "$build/bin" && pwd)
export KX_BIN

if [[ $(id -u) -ne 0 ]]; then
  echo "bench/run.sh needs root (network namespaces, raw frames)" >&2
  exit 1
fi

# shellcheck source=bench/netns.sh
source "$here/netns.sh"
KX_RESULTS=$(mktemp)
export KX_RESULTS
responder=""
cleanup() {
  if [[ -n "$responder" ]]; then kx_stop "$responder"; fi
  kx_netns_destroy
  rm -f "$KX_RESULTS"
}
trap cleanup EXIT
kx_netns_create

kx_wanted() { [[ -z "${KX_SECTIONS:-}" || " $KX_SECTIONS " == *" $1 "* ]]; }

if kx_wanted link; then
echo "== link: Adapter over libpcap vs raw AF_PACKET, veth $KX_IF_A <-> $KX_IF_B"
kx_start B "$KX_BIN/link_pingpong_bench" respond "$KX_IF_B"
responder=$KX_STARTED_PID
sleep 0.2  # the responder binds its socket
out=$(kx_in A "$KX_BIN/link_pingpong_bench" measure "$KX_IF_A" "$KX_MAC_B" \
  "${KX_LINK_ROUNDS:-10}" "${KX_LINK_IDLE_SECONDS:-3}") || status=$?
echo "$out" | grep -v '^RESULT ' || true
echo "$out" | sed -n 's/^RESULT //p' | tr ' ' '\n' >>"$KX_RESULTS"
kx_stop "$responder"
responder=""
fi

for section in "$here"/section_*.sh; do
  [[ -e "$section" ]] || continue
  kx_wanted "$(basename "$section" .sh | sed 's/^section_//')" || continue
  echo "== $(basename "$section" .sh | sed 's/^section_//')"
  section_status=0
  (source "$section") || section_status=$?
  if ((section_status != 0)); then echo "section $(basename "$section") failed ($section_status)"; fi
done

echo "== results"
cat "$KX_RESULTS"
exit "${status:-0}"
