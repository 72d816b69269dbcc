#!/usr/bin/env bash
# Installs what is needed, builds the sanitizer (debug) preset with warnings as errors and runs
# every test in it: unit, GUI (offscreen), the replay of every fuzz target's seeds, and the system
# tests (veth pairs in private network namespaces; they skip with a reason unless run as root).
# The package test packs a release build, as a package is built from one: the release preset is
# built first, exactly as the README spells it (programs and package files; no tests).
# Prints each phase's time. Exits non-zero on any failure.
#
# Exploring with libFuzzer (clang) is separate: cmake --preset fuzz, or fuzz/run-long.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/phases.sh
source scripts/phases.sh

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
jobs=$(nproc)
# The system tests mostly wait on the wire and on the simulated bridges' timers, so more of them
# run at once than there are cores; the ones that measure CPU time run alone.
system_jobs=${KX_SYSTEM_JOBS:-$((3 * jobs))}

build() {
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" -j "$jobs"
}

phase "install" scripts/install-deps.sh --tests
phase "debug build" build debug
phase "release build" build release
export KX_PACKAGE_BUILD_DIR="$PWD/build/release"
phase "unit, gui and fuzz replay tests" ctest --preset debug -j "$jobs" -L 'unit|gui|fuzz'
phase "system tests" ctest --preset debug -j "$system_jobs" -L system
phase_summary
