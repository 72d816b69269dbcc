# Benchmark section "upgrade", sourced by bench/run.sh (see there for the variables it sets).
# kx520-sim and an echo station on the far end of the pair; from the near end, side by side: an
# upgrade of a 1 MiB image and as many raw stop-and-wait exchanges of 512-byte payloads (target:
# the upgrade reaches at least 90 % of the raw rate). See bench/upgrade_bench.cpp.
#
# All three programs run on one CPU at real-time priority (taskset, chrt): the last one, or CPU N
# with KX_UPGRADE_CPU=N; KX_UPGRADE_CPU=none leaves them to the scheduler. Unpinned, on a busy or
# virtual machine, where the scheduler happens to put each program decides the figures more than
# the code does: a pair split over two CPUs pays for waking a halted CPU on every exchange, and
# either side can come out ten times slower than the other for the same code.
upgrade_status=0
upgrade_pin=()
upgrade_cpu=${KX_UPGRADE_CPU:-$(($(nproc) - 1))}
if [[ "$upgrade_cpu" != none ]]; then upgrade_pin=(taskset -c "$upgrade_cpu" chrt -f 50); fi
upgrade_bridge=02:4b:58:35:32:01
kx_start B "${upgrade_pin[@]}" "$KX_BIN/upgrade_bench" respond "$KX_IF_B"
upgrade_echo=$KX_STARTED_PID
kx_start B "${upgrade_pin[@]}" "$KX_BIN/kx520-sim" --interface "$KX_IF_B" \
  --bridge "name=bench,mac=$upgrade_bridge"
upgrade_sim=$KX_STARTED_PID
sleep 0.5  # both open their sockets
upgrade_out=$(kx_in A "${upgrade_pin[@]}" "$KX_BIN/upgrade_bench" measure "$KX_IF_A" \
  "$upgrade_bridge" admin "$KX_MAC_B" "${KX_UPGRADE_RUNS:-9}") || upgrade_status=$?
kx_stop "$upgrade_sim"
kx_stop "$upgrade_echo"
echo "$upgrade_out" | grep -Ev '^[a-z0-9_]+=' || true
echo "$upgrade_out" | grep -E '^[a-z0-9_]+=' | tr ' ' '\n' >>"$KX_RESULTS"
return "$upgrade_status"
