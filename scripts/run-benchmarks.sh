#!/usr/bin/env bash
# Runs every benchmark program of a release build directory.
set -euo pipefail
dir=${1:-build-release}
for b in "$dir"/bench/*/bench_* "$dir"/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $b"
  "$b" --benchmark_min_time=0.2
done
