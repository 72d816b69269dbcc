#!/usr/bin/env bash
# Runs every fuzz target for MINUTES under ASan + UBSan, as many at once as there are cores, and
# prints one line per target: executions, coverage, corpus size and findings.
#
#   fuzz/run-long.sh MINUTES [TARGET ...]     run (all targets when none is named)
#   fuzz/run-long.sh --minimise [TARGET ...]  fold the grown corpora back into fuzz/corpus/NAME,
#                                             keeping a smallest set with the same coverage
#
# Work corpora grow in build/fuzz/fuzz/runs/NAME (kept between runs), logs and findings
# (crash-*, leak-*, timeout-*, oom-*) go to build/fuzz/long/NAME/. Set JOBS to change how many
# targets run at once. Exits 1 when any target found something.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  sed -n '2,12s/^# \{0,1\}//p' "$0"
  exit 2
}

minimise=0
if [[ "${1:-}" == --minimise ]]; then
  minimise=1
  shift
elif [[ ! "${1:-}" =~ ^[0-9]+$ ]]; then
  usage
else
  minutes=$1
  shift
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz >/dev/null

bin=build/fuzz/bin
runs=build/fuzz/fuzz/runs
out=build/fuzz/long
targets=("$@")
if [[ ${#targets[@]} -eq 0 ]]; then
  for f in fuzz/*_fuzz.cpp; do
    n=$(basename "$f" _fuzz.cpp)
    targets+=("$n")
  done
fi
for n in "${targets[@]}"; do
  [[ -x "$bin/${n}_fuzz" ]] || { echo "run-long: no fuzz target \"$n\"" >&2; exit 2; }
done

if [[ $minimise == 1 ]]; then
  for n in "${targets[@]}"; do
    fresh=$(mktemp -d)
    "$bin/${n}_fuzz" -set_cover_merge=1 -rss_limit_mb=2048 "$fresh" "fuzz/corpus/$n" "$runs/$n" \
      >/dev/null 2>&1
    rm -rf "fuzz/corpus/$n"
    mv "$fresh" "fuzz/corpus/$n"
    chmod 755 "fuzz/corpus/$n"
    echo "$n: $(find "fuzz/corpus/$n" -type f | wc -l) seeds"
  done
  exit 0
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
seconds=$((minutes * 60))
jobs=${JOBS:-$(nproc)}

run_one() {
  local n=$1 dir="$out/$1"
  mkdir -p "$dir" "$runs/$n"
  # -fork keeps a target going after a finding, so one crash does not end its run early.
  (cd "$dir" && "$OLDPWD/$bin/${n}_fuzz" -fork=1 -ignore_crashes=1 -ignore_ooms=1 \
    -ignore_timeouts=1 -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
    -print_final_stats=1 "$OLDPWD/$runs/$n" "$OLDPWD/fuzz/corpus/$n" >run.log 2>&1) || true
}
export -f run_one
export bin runs out seconds
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one {}'

found=0
printf '%-14s %12s %8s %8s %8s\n' target execs cov corpus findings
for n in "${targets[@]}"; do
  log="$out/$n/run.log"
  # The fork mode's status lines read "#N: cov: C ft: F corp: K exec/s: E oom/timeout/crash: ..."
  last=$(grep -E '^#[0-9]+: cov:' "$log" | tail -n 1 || true)
  execs=$(sed -E 's/^#([0-9]+):.*/\1/' <<<"$last")
  cov=$(sed -E 's/.* cov: ([0-9]+).*/\1/' <<<"$last")
  corp=$(find "$runs/$n" -type f | wc -l)
  findings=$(find "$out/$n" -maxdepth 1 -type f \
    \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
  [[ $findings -eq 0 ]] || found=1
  printf '%-14s %12s %8s %8s %8s\n' "$n" "${execs:-?}" "${cov:-?}" "$corp" "$findings"
done
exit $found
