#!/usr/bin/env bash
# Host benchmarks (never pass/fail): cold start to first paint against a bare WebKitGTK window, and the asset
# table's sizes and decompression time. Usage: bench/host-startup/run.sh [build-dir] [runs]
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
RUNS=${2:-7}
cmake --build "$BUILD" -j "$(nproc)" --target inkden inkden-test inkden-bare-window inkden-asset-bench >/dev/null
echo "== host start-up"
# The test executable: --report-first-paint and --data-dir are test hooks; it starts like the writer's `inkden`.
node bench/host-startup/startup.mjs "$BUILD/app/inkden-test" "$BUILD/app/inkden-bare-window" "$RUNS"
echo "== asset table"
"$BUILD/app/inkden-asset-bench" "$BUILD/app/inkden"
