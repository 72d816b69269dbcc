# Benchmark section "device", sourced by bench/run.sh (see there for the variables it sets).
# kx520-sim and an echo station on the far end of the pair; from the near end, interleaved: the
# time of LoadDeviceRecords (10 exchanges) and of one status read (1 exchange), each as a ratio
# to raw AF_PACKET round trips of the same frame sizes (target <= 1.3), and the simulator's own
# reply time against the raw echo station's (target <= 1.2); then the peak resident
# memory of `kx520ctl status` (target < 8 MB). See bench/device_load_bench.cpp.
device_status=0
device_bridge=02:4b:58:35:32:01
kx_start B "$KX_BIN/device_load_bench" respond "$KX_IF_B"
device_echo=$KX_STARTED_PID
kx_start B "$KX_BIN/kx520-sim" --interface "$KX_IF_B" --bridge "name=bench,mac=$device_bridge"
device_sim=$KX_STARTED_PID
sleep 0.5  # both open their sockets
device_out=$(kx_in A "$KX_BIN/device_load_bench" measure "$KX_IF_A" "$device_bridge" admin \
  "$KX_MAC_B" "${KX_DEVICE_ROUNDS:-10}") || device_status=$?
device_rss=$(kx_in A env KX520_PASSWORD=admin "$KX_BIN/device_load_bench" rss \
  "$KX_BIN/kx520ctl" -i "$KX_IF_A" status "$device_bridge" 2>&1) || device_status=$?
kx_stop "$device_sim"
kx_stop "$device_echo"
for out in "$device_out" "$device_rss"; do
  echo "$out" | grep -Ev '^[a-z0-9_]+=|^Connect to|^Workshop|^Scanning' || true
  echo "$out" | grep -E '^[a-z0-9_]+=' | tr ' ' '\n' >>"$KX_RESULTS"
done
return "$device_status"
