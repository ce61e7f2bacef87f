#!/usr/bin/env bash
# Builds the benchmarks and runs them all; the full run rewrites
# bench/RESULTS.md.
#
#   bench/run.sh [--smoke] [--build <dir>]     (default build dir: build-bench)
#
# Chromium, the comparison, comes from bench/install-deps.sh; without it the
# Chromium rows are left out. Needs root for nothing but that installation.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-bench
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --smoke) args+=(--smoke); shift ;;
    *) echo "usage: bench/run.sh [--smoke] [--build <dir>]" >&2; exit 2 ;;
  esac
done
# A shared machine: at most four compile jobs.
jobs=$(nproc); [ "$jobs" -gt 4 ] && jobs=4
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILO_BENCH=ON >/dev/null
cmake --build "$build" -j "$jobs" --target quilo-bench quilo-baseline shell_bench url_bench verify_bench \
  bundle_bench install_peak
exec /usr/bin/python3 bench/run.py --build "$build" "${args[@]}"
