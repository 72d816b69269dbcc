# Benchmark section "exporter", sourced by bench/run.sh (see there for the variables it sets).
# kx520-sim with KX_EXPORTER_BRIDGES bridges (default 100) on the far end of the pair; on the near
# end kx520-exporter over an inventory of all of them: the first scrape (which logs in to every
# bridge), the median of ten scrapes after it (target <= 100 ms), the exporter's CPU between
# scrapes over KX_IDLE_SECONDS (default 10; target < 0.1% of one core) and its peak resident
# memory (target < 30 MB). Then kx520ctl align on one bridge at its 4 reads a second: its CPU over
# the same time (target < 0.5% of one core).
exporter_status=0
exporter_count=${KX_EXPORTER_BRIDGES:-100}
exporter_idle=${KX_IDLE_SECONDS:-10}
exporter_dir=$(mktemp -d)
printf 'admin\n' >"$exporter_dir/admin.pw"
exporter_args=()
for ((n = 1; n <= exporter_count; n++)); do
  mac=$(printf '02:4b:58:%02x:32:%02x' $((0x35 + n / 256)) $((n % 256)))
  exporter_args+=(--bridge "name=exp-$n,mac=$mac")
  printf '[bridge.exp-%d]\nmac = "%s"\npassword_file = "admin.pw"\n\n' "$n" "$mac" \
    >>"$exporter_dir/inventory.toml"
done
chmod 600 "$exporter_dir/admin.pw" "$exporter_dir/inventory.toml"

# CPU seconds (user + system) of a process so far.
exporter_cpu() {
  awk -v tick="$(getconf CLK_TCK)" '{ print ($14 + $15) / tick }' "/proc/$1/stat"
}

kx_start B "$KX_BIN/kx520-sim" --interface "$KX_IF_B" "${exporter_args[@]}"
exporter_sim=$KX_STARTED_PID
kx_in A ip link set lo up
sleep 0.5 # the simulator opens its socket
kx_start A "$KX_BIN/kx520-exporter" --inventory "$exporter_dir/inventory.toml" -i "$KX_IF_A" \
  --web.listen-address 127.0.0.1:9520
exporter_pid=$KX_STARTED_PID
exporter_scrape() {
  kx_in A curl -s -o /dev/null -w '%{time_total}\n' --max-time 10 http://127.0.0.1:9520/metrics
}
for _ in $(seq 50); do
  kx_in A curl -s -o /dev/null http://127.0.0.1:9520/ && break
  sleep 0.1
done
exporter_first=$(exporter_scrape)
exporter_times=()
for _ in $(seq 10); do exporter_times+=("$(exporter_scrape)"); done
exporter_median=$(printf '%s\n' "${exporter_times[@]}" | sort -n | awk '{ v[NR] = $1 } END { print (v[5] + v[6]) / 2 }')
exporter_up=$(kx_in A curl -s http://127.0.0.1:9520/metrics | grep -c '^kx520_up{.*} 1$' || true)
exporter_before=$(exporter_cpu "$exporter_pid")
sleep "$exporter_idle"
exporter_after=$(exporter_cpu "$exporter_pid")
exporter_idle_pct=$(awk -v a="$exporter_before" -v b="$exporter_after" -v s="$exporter_idle" 'BEGIN { printf "%.3f", (b - a) / s * 100 }')
exporter_rss=$(awk '/^VmHWM:/ { print $2 }' "/proc/$exporter_pid/status")
kx_stop "$exporter_pid"

printf '  %d bridges: %d up; first scrape (logs in to each) %.1f ms, then median %.1f ms (target <= 100)\n' \
  "$exporter_count" "$exporter_up" "$(awk -v t="$exporter_first" 'BEGIN { print t * 1000 }')" \
  "$(awk -v t="$exporter_median" 'BEGIN { print t * 1000 }')"
printf '  CPU between scrapes %s%% of a core over %s s (target < 0.1); peak RSS %s KiB (target < 30 MB)\n' \
  "$exporter_idle_pct" "$exporter_idle" "$exporter_rss"
{
  echo "exporter_bridges=$exporter_count"
  echo "exporter_up=$exporter_up"
  echo "exporter_first_scrape_s=$exporter_first"
  echo "exporter_scrape_median_s=$exporter_median"
  echo "exporter_idle_cpu_pct=$exporter_idle_pct"
  echo "exporter_peak_rss_kib=$exporter_rss"
} >>"$KX_RESULTS"
((exporter_up == exporter_count)) || exporter_status=1

# kx520ctl align at its default four reads a second.
kx_start A "$KX_BIN/kx520ctl" -i "$KX_IF_A" --password-file "$exporter_dir/admin.pw" align \
  02:4b:58:35:32:01 >/dev/null
align_pid=$KX_STARTED_PID
sleep 3 # the discovery and the login
align_before=$(exporter_cpu "$align_pid")
sleep "$exporter_idle"
align_after=$(exporter_cpu "$align_pid")
kx_stop "$align_pid"
align_pct=$(awk -v a="$align_before" -v b="$align_after" -v s="$exporter_idle" 'BEGIN { printf "%.3f", (b - a) / s * 100 }')
printf '  kx520ctl align, 4 reads a second: CPU %s%% of a core (target < 0.5)\n' "$align_pct"
echo "align_cli_cpu_pct=$align_pct" >>"$KX_RESULTS"

kx_stop "$exporter_sim"
rm -rf "$exporter_dir"
return "$exporter_status"
