#!/usr/bin/env bash
# Runs every benchmark program of a release build directory, then measures the desktop
# window's memory with that build's program.
set -euo pipefail
dir=${1:-build-release}
for b in "$dir"/bench/*/bench_* "$dir"/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $b"
  "$b" --benchmark_min_time=0.2
done
if [ -x "$dir/tarnik" ]; then
  "$(dirname "$0")/../bench/desktop_memory.sh" "$dir/tarnik"
fi
