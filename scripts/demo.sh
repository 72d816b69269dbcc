#!/usr/bin/env bash
# Placeholder until the simulator and kx520ctl exist: installs and builds.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset release
cmake --build --preset release -j "$(nproc)"
