# Benchmark section "ctl_fleet", sourced by bench/run.sh (see there for the variables it sets).
# Whole kx520ctl runs, process start included, as a user runs them:
#   status MAC            one bridge by its MAC address, median of 11       target <= 20 ms
#   status --all          KX_CTL_FLEET_BRIDGES (default 100) bridges of an inventory, one kx520-sim
#                         on the far end, median of 5                        target <= 300 ms
#   backup --all DIR      the same bridges, one file each, median of 5        target <= 1000 ms
#   upgrade MAC IMAGE     one bridge, a 96 KiB image, restart and check included, median of 3
#   upgrade --all IMAGE   KX_CTL_UPGRADE_BRIDGES (default 10) bridges of a second inventory,
#                         median of 3                  target <= 2 x the time of one bridge
# and the peak resident memory of the fleet runs (target < 30 MB).
ctl_status=0
ctl_count=${KX_CTL_FLEET_BRIDGES:-100}
ctl_dir=$(mktemp -d)
chmod 700 "$ctl_dir"
printf 'admin\n' >"$ctl_dir/pw"
chmod 600 "$ctl_dir/pw"
ctl_sim_args=()
for ((n = 1; n <= ctl_count; n++)); do
  ctl_mac=$(printf '02:4b:58:%02x:32:%02x' $((0x35 + n / 256)) $((n % 256)))
  ctl_sim_args+=(--bridge "name=fleet-$n,mac=$ctl_mac")
  printf '[bridge.fleet-%d]\nmac = "%s"\npassword_file = "pw"\nadapter = "%s"\n\n' \
    "$n" "$ctl_mac" "$KX_IF_A" >>"$ctl_dir/inventory.toml"
done
chmod 600 "$ctl_dir/inventory.toml"
kx_start B "$KX_BIN/kx520-sim" --interface "$KX_IF_B" "${ctl_sim_args[@]}" >/dev/null
ctl_sim=$KX_STARTED_PID
sleep 0.5 # the simulator opens its socket

# Prints the median wall time in ms of $1 runs of the rest, each run in namespace A; a failing run
# fails the section. The last run's peak RSS (kB) goes to $ctl_dir/rss.
ctl_median_ms() {
  local runs=$1 i
  shift
  kx_in A bash -c '
    runs=$1; shift
    for ((i = 0; i < runs; i++)); do
      start=$EPOCHREALTIME
      /usr/bin/time -f %M -o "$KX_CTL_RSS" "$@" >/dev/null 2>"$KX_CTL_ERR" || { cat "$KX_CTL_ERR" >&2; exit 1; }
      end=$EPOCHREALTIME
      awk -v a="$start" -v b="$end" "BEGIN { printf \"%.1f\n\", (b - a) * 1000 }"
    done' _ "$runs" "$@" | sort -n | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)] }'
}
export KX_CTL_RSS="$ctl_dir/rss" KX_CTL_ERR="$ctl_dir/err"

ctl_first=02:4b:58:35:32:01
kx_in A env KX520_PASSWORD=admin "$KX_BIN/kx520ctl" -i "$KX_IF_A" status "$ctl_first" >/dev/null 2>&1
ms=$(ctl_median_ms 11 env KX520_PASSWORD=admin "$KX_BIN/kx520ctl" -i "$KX_IF_A" status "$ctl_first") ||
  ctl_status=1
echo "  kx520ctl status MAC, median of 11             $ms ms (target <= 20 ms)"
echo "ctl_status_mac_ms=$ms" >>"$KX_RESULTS"

ms=$(ctl_median_ms 5 "$KX_BIN/kx520ctl" --inventory "$ctl_dir/inventory.toml" status --all) ||
  ctl_status=1
rss=$(tail -n 1 "$ctl_dir/rss") # the last line, after a failed run's note
echo "  kx520ctl status --all, $ctl_count bridges, median of 5   $ms ms (target <= 300 ms), peak RSS $((rss / 1024)) MB (target < 30 MB)"
echo "ctl_status_all_ms=$ms ctl_status_all_rss_kb=$rss" | tr ' ' '\n' >>"$KX_RESULTS"

# Each run into a folder of its own (backups are never overwritten, and names carry the second).
ms=$(ctl_median_ms 5 sh -c 'exec "$1" --inventory "$2/inventory.toml" backup --all "$(mktemp -d -p "$2")"' \
  _ "$KX_BIN/kx520ctl" "$ctl_dir") || ctl_status=1
rss=$(tail -n 1 "$ctl_dir/rss") # the last line, after a failed run's note
files=$(find "$ctl_dir" -name '*.kxb' | wc -l)
echo "  kx520ctl backup --all, $ctl_count bridges, median of 5   $ms ms (target <= 1000 ms), peak RSS $((rss / 1024)) MB, $files files"
echo "ctl_backup_all_ms=$ms ctl_backup_all_rss_kb=$rss" | tr ' ' '\n' >>"$KX_RESULTS"
if [[ $files -ne $((ctl_count * 5)) ]]; then
  echo "  expected $((ctl_count * 5)) backup files"
  ctl_status=1
fi

# Upgrades: the same image to one bridge and to several at once, each with its restart and the
# check of the version it runs afterwards.
ctl_up_count=${KX_CTL_UPGRADE_BRIDGES:-10}
"$KX_BIN/upgrade_bench" image "$ctl_dir/new.bin" 98304 || ctl_status=1
for ((n = 1; n <= ctl_up_count; n++)); do
  ctl_mac=$(printf '02:4b:58:%02x:32:%02x' $((0x35 + n / 256)) $((n % 256)))
  printf '[bridge.fleet-%d]\nmac = "%s"\npassword_file = "pw"\nadapter = "%s"\n\n' \
    "$n" "$ctl_mac" "$KX_IF_A" >>"$ctl_dir/upgrade.toml"
done
chmod 600 "$ctl_dir/upgrade.toml"
one_ms=$(ctl_median_ms 3 env KX520_PASSWORD=admin "$KX_BIN/kx520ctl" -i "$KX_IF_A" upgrade \
  "$ctl_first" "$ctl_dir/new.bin" --yes) || ctl_status=1
echo "  kx520ctl upgrade MAC IMAGE, median of 3      $one_ms ms"
all_ms=$(ctl_median_ms 3 "$KX_BIN/kx520ctl" --inventory "$ctl_dir/upgrade.toml" upgrade --all \
  "$ctl_dir/new.bin" --yes) || ctl_status=1
ratio=$(awk -v a="$all_ms" -v b="$one_ms" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "?" }')
echo "  kx520ctl upgrade --all, $ctl_up_count bridges, median of 3   $all_ms ms, $ratio x one bridge (target <= 2)"
echo "ctl_upgrade_one_ms=$one_ms ctl_upgrade_all_ms=$all_ms ctl_upgrade_ratio=$ratio" | tr ' ' '\n' >>"$KX_RESULTS"

kx_stop "$ctl_sim"
rm -rf "$ctl_dir"
return "$ctl_status"
