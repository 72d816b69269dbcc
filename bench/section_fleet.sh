# Benchmark section "fleet", sourced by bench/run.sh (see there for the variables it sets).
# One kx520-sim with KX_FLEET_BRIDGES bridges (default 100) on the far end of the pair; from the
# near end, one process with one engine over one capture handle logs in to all of them and reads
# their records at once, against the same for one bridge alone: the ratio of the two wall times
# (target <= 3) and the process's peak resident memory (target < 30 MB). See
# bench/device_load_bench.cpp. Run twice: bridges that answer at once (on a veth pair every
# exchange is then only processor time, which 100 bridges need 100 times over), and bridges that
# take KX_FLEET_DELAY_MS (default 5) per answer, as a bridge over its own radio link does, where
# waiting for one bridge is what the others' work hides in.
fleet_status=0
fleet_count=${KX_FLEET_BRIDGES:-100}
for fleet_delay in 0 "${KX_FLEET_DELAY_MS:-5}"; do
  echo "-- bridges answering after ${fleet_delay} ms"
  fleet_args=()
  for ((n = 1; n <= fleet_count; n++)); do
    fleet_args+=(--bridge "name=fleet-$n,mac=$(printf '02:4b:58:%02x:32:%02x' $((0x35 + n / 256)) $((n % 256))),delay-ms=$fleet_delay")
  done
  kx_start B "$KX_BIN/kx520-sim" --interface "$KX_IF_B" "${fleet_args[@]}"
  fleet_sim=$KX_STARTED_PID
  sleep 0.5  # the simulator opens its socket
  fleet_out=$(kx_in A "$KX_BIN/device_load_bench" fleet "$KX_IF_A" admin "$fleet_count" \
    "${KX_FLEET_ROUNDS:-5}") || fleet_status=$?
  kx_stop "$fleet_sim"
  echo "$fleet_out" | grep -Ev '^[a-z0-9_]+=' || true
  echo "$fleet_out" | grep -E '^[a-z0-9_]+=' | tr ' ' '\n' | sed "s/^fleet_/fleet_delay${fleet_delay}_/" >>"$KX_RESULTS"
done
return "$fleet_status"
