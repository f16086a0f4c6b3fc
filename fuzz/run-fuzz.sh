#!/usr/bin/env bash
# Builds the fuzz targets with clang in BUILD_DIR and runs each briefly over its committed
# corpus (read-only; new inputs go to a scratch directory per target). A target runs RUNS
# inputs or its time bound, whichever comes first.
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
mkdir -p "$build/artifacts"

# name, longest input, seconds at most
targets=(
  "envelope 4096 60"
  "bridge_frame 8192 25"
  "strict_record 4096 25"
  "ipc_args 4096 25"
)
for entry in "${targets[@]}"; do
  read -r name max_len seconds <<<"$entry"
  mkdir -p "$scratch/$name"
  dict=()
  if [ -f "$here/dict/$name.dict" ]; then dict=(-dict="$here/dict/$name.dict"); fi
  # A finding is kept in BUILD_DIR/artifacts; the log names the file.
  if ! "$build/fuzz_$name" -runs="$runs" -max_len="$max_len" -max_total_time="$seconds" \
      -artifact_prefix="$build/artifacts/" "${dict[@]}" "$scratch/$name" "$here/corpus/$name" >"$scratch/$name.log" 2>&1; then
    tail -n 80 "$scratch/$name.log"
    echo "fuzz_$name: FAILED"
    exit 1
  fi
  echo "fuzz_$name: $(grep -m1 -o 'Done [0-9]* runs in [0-9]* second(s)' "$scratch/$name.log" || echo done)"
done
