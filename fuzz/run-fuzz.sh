#!/usr/bin/env bash
# Builds the fuzz targets with clang in BUILD_DIR and runs each briefly over its committed
# corpus (read-only; new inputs go to a scratch directory).
# usage: run-fuzz.sh BUILD_DIR [RUNS]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$1"
runs="${2:-4000}"
if ! command -v clang++ >/dev/null; then
  echo "clang++ not found: fuzzing skipped"
  exit 0
fi
if [ ! -f "$build/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null
fi
cmake --build "$build" -j 2
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
"$build/fuzz_envelope" -runs="$runs" -max_len=4096 -max_total_time=60 "$scratch" "$here/corpus/envelope"
