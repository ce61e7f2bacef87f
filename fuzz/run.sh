#!/usr/bin/env bash
# Runs every fuzzer built in <build-dir>/fuzz for a bounded time each:
#   bash fuzz/run.sh <build-dir> [seconds per fuzzer, default 60]
# A fuzzer <name> gets a seed corpus from fuzz/<name>_seeds.py when that
# script exists (called with the repository's conformance data folder,
# tests/url/data, and the corpus folder).
set -euo pipefail
build=${1:?usage: fuzz/run.sh <build-dir> [seconds]}
seconds=${2:-60}
here=$(cd "$(dirname "$0")" && pwd)
testdata=$(cd "$here/../tests/url/data" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

status=0
for fuzzer in "$build"/fuzz/*_fuzzer; do
  [ -x "$fuzzer" ] || continue
  name=$(basename "$fuzzer")
  corpus="$work/$name"
  mkdir -p "$corpus"
  if [ -f "$here/${name}_seeds.py" ]; then
    python3 "$here/${name}_seeds.py" "$testdata" "$corpus"
  fi
  echo "== $name: $(ls "$corpus" | wc -l) seeds, ${seconds}s"
  if ! "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$work/" "$corpus" >"$work/$name.log" 2>&1; then
    tail -n 60 "$work/$name.log"
    for crash in "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-*; do
      [ -f "$crash" ] && { echo "-- $crash (base64):"; base64 -w0 "$crash"; echo; }
    done
    echo "== $name: FAILED"
    status=1
  else
    grep -E "stat::number_of_executed_units|Done" "$work/$name.log" | tail -n 2
    echo "== $name: passed"
  fi
done
exit $status
