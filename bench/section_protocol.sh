# Benchmark section "protocol", sourced by bench/run.sh (see there for the variables it sets).
# Utility exchange round trip against a minimal responder vs. a raw AF_PACKET ping-pong in the same
# program (target ratio <= 1.2), the same against the link section's raw figure, and the CPU time
# of one 4-second request that gets no reply (target < 20 ms).
kx_start B "$KX_BIN/protocol_exchange_bench" respond "$KX_IF_B"
protocol_responder=$KX_STARTED_PID
sleep 0.2  # the responder binds its socket
protocol_status=0
protocol_out=$(kx_in A "$KX_BIN/protocol_exchange_bench" measure "$KX_IF_A" "$KX_MAC_B" \
  "${KX_PROTOCOL_ROUNDS:-10}") || protocol_status=$?
kx_stop "$protocol_responder"
echo "$protocol_out" | grep -v '^protocol_' || true
echo "$protocol_out" | grep '^protocol_' | tr ' ' '\n' >>"$KX_RESULTS"

link_raw=$(sed -n 's/^link_raw_rtt_us=//p' "$KX_RESULTS" | tail -1)
exchange=$(sed -n 's/^protocol_exchange_rtt_us=//p' "$KX_RESULTS" | tail -1)
if [[ -n "$link_raw" && -n "$exchange" ]]; then
  vs_link=$(awk -v e="$exchange" -v r="$link_raw" 'BEGIN { if (r > 0) printf "%.3f", e / r }')
  echo "  ratio to the link section's raw ping-pong ($link_raw us)   $vs_link"
  echo "protocol_ratio_vs_link_raw=$vs_link" >>"$KX_RESULTS"
fi
return "$protocol_status"
