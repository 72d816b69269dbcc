# Benchmark section "window", sourced by bench/run.sh (see there for the variables it sets).
# kx520-sim on the far end of the pair; on the near end the main window logged in to it: peak
# resident memory after login and a survey (target < 60 MB), CPU on the Status page over
# KX_WINDOW_SECONDS (default 60; target < 0.2% of one core) and while aligning for as long
# (target < 1%), and how late posted events and repaints are handled while a status read waits
# for the stopped simulator (p99 target 20 ms).
# See bench/status_window_bench.cpp.
window_status=0
window_bridge=02:4b:58:35:32:07
kx_start B "$KX_BIN/kx520-sim" --interface "$KX_IF_B" --bridge "name=window,mac=$window_bridge"
window_sim=$KX_STARTED_PID
sleep 0.5  # the simulator opens its socket
window_out=$(kx_in A "$KX_BIN/status_window_bench" "$KX_IF_A" "$window_bridge" admin \
  "$window_sim" "${KX_WINDOW_SECONDS:-60}") || window_status=$?
kx_stop "$window_sim"  # the bench stops it; this only makes sure
echo "$window_out" | grep -Ev '^[a-z0-9_]+=' || true
echo "$window_out" | grep -E '^[a-z0-9_]+=' | tr ' ' '\n' >>"$KX_RESULTS"
return "$window_status"
