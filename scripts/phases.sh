# Phases of a long script, each timed (sourced, not run).
#
#   phase NAME CMD...   prints "== NAME", runs CMD, prints "== NAME: N s"; stops the script
#                       (set -e) when CMD fails, after saying which phase failed
#   phase_summary       prints every phase with its time, and the total
#
# The times say at once which phase grew when a run gets slower.
kx_phase_names=()
kx_phase_seconds=()
kx_phase_start=$SECONDS

phase() {
  local name=$1
  shift
  echo "== $name"
  local start=$SECONDS status=0
  "$@" || status=$?
  local took=$((SECONDS - start))
  kx_phase_names+=("$name")
  kx_phase_seconds+=("$took")
  if ((status != 0)); then
    echo "== $name: FAILED (exit $status) after $took s"
    phase_summary
    return "$status"
  fi
  echo "== $name: $took s"
}

phase_summary() {
  echo "== time per phase"
  local i
  for i in "${!kx_phase_names[@]}"; do
    printf '   %6d s  %s\n' "${kx_phase_seconds[$i]}" "${kx_phase_names[$i]}"
  done
  printf '   %6d s  %s\n' "$((SECONDS - kx_phase_start))" "in all"
}
