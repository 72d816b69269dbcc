#!/usr/bin/env bash
# Installs what is needed, builds the sanitizer (debug) preset with warnings as errors and runs
# every test: unit, GUI (offscreen), system (veth pairs in private network namespaces; they skip
# with a reason unless run as root), then builds the fuzz preset and runs each fuzz target briefly.
# The package test packs a release build, as a package is built from one: the programs and files
# of the release preset are built first (the release preset's own build later reuses them).
# Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
jobs=$(nproc)

cmake --preset debug
cmake --build --preset debug -j "$jobs"
cmake --preset release
cmake --build --preset release -j "$jobs" --target package_files
KX_PACKAGE_BUILD_DIR="$(pwd)/build/release" ctest --preset debug -j "$jobs"

if [[ "${KX_SKIP_FUZZ:-0}" != 1 ]]; then
  cmake --preset fuzz
  cmake --build --preset fuzz -j "$jobs"
  ctest --preset fuzz -j "$jobs"
fi
