# Benchmark section "fleet", sourced by bench/run.sh (see there for the variables it sets).
# One kx520-sim with KX_FLEET_BRIDGES bridges (default 100) on the far end of the pair; from the
# near end, one process with one engine over one capture handle logs in to all of them and reads
# their records at once, against the same for one bridge alone: the ratio of the two wall times
# (target <= 3) and the process's peak resident memory (target < 30 MB). See
# bench/device_load_bench.cpp.
fleet_status=0
fleet_count=${KX_FLEET_BRIDGES:-100}
fleet_args=()
for ((n = 1; n <= fleet_count; n++)); do
  fleet_args+=(--bridge "name=fleet-$n,mac=$(printf '02:4b:58:%02x:32:%02x' $((0x35 + n / 256)) $((n % 256)))")
done
kx_start B "$KX_BIN/kx520-sim" --interface "$KX_IF_B" "${fleet_args[@]}"
fleet_sim=$KX_STARTED_PID
sleep 0.5  # the simulator opens its socket
fleet_out=$(kx_in A "$KX_BIN/device_load_bench" fleet "$KX_IF_A" admin "$fleet_count" \
  "${KX_FLEET_ROUNDS:-5}") || fleet_status=$?
kx_stop "$fleet_sim"
echo "$fleet_out" | grep -Ev '^[a-z0-9_]+=' || true
echo "$fleet_out" | grep -E '^[a-z0-9_]+=' | tr ' ' '\n' >>"$KX_RESULTS"
return "$fleet_status"
