#!/usr/bin/env bash
# Builds the fuzz targets with clang in BUILD_DIR and runs each briefly over its committed
# corpus (read-only; new inputs go to a scratch directory). A target stops after RUNS inputs
# or its time bound from targets.txt, whichever comes first; a finding fails the run and is
# kept in BUILD_DIR/artifacts.
# usage: run-fuzz.sh BUILD_DIR [RUNS [TARGET...]]   build, then run the targets (all by default)
#        run-fuzz.sh --build BUILD_DIR               build only
#        run-fuzz.sh --run BUILD_DIR RUNS TARGET...  run only (the tree is built)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build_it=1
run_it=1
case "${1:-}" in
  --build) run_it=0; shift ;;
  --run) build_it=0; shift ;;
esac
build="$1"
runs="${2:-4000}"
shift $(( $# >= 2 ? 2 : $# ))
wanted=("$@")

if ! command -v clang++ >/dev/null; then
  echo "clang++ not found: fuzzing skipped"
  exit 0
fi
if [ "$build_it" = 1 ]; then
  if [ ! -f "$build/build.ninja" ]; then
    CC=clang CXX=clang++ cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null
  fi
  cmake --build "$build" -j "${FUZZ_JOBS:-2}"
fi
[ "$run_it" = 1 ] || exit 0

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$build/artifacts"
while read -r name max_len seconds; do
  case "$name" in ''|'#'*) continue ;; esac
  if [ ${#wanted[@]} -gt 0 ] && [[ ! " ${wanted[*]} " == *" $name "* ]]; then continue; fi
  mkdir -p "$scratch/$name"
  dict=()
  if [ -f "$here/dict/$name.dict" ]; then dict=(-dict="$here/dict/$name.dict"); fi
  if ! "$build/fuzz_$name" -runs="$runs" -max_len="$max_len" -max_total_time="$seconds" \
      -artifact_prefix="$build/artifacts/$name-" "${dict[@]}" "$scratch/$name" "$here/corpus/$name" \
      >"$scratch/$name.log" 2>&1; then
    tail -n 80 "$scratch/$name.log"
    echo "fuzz_$name: FAILED (input kept in $build/artifacts)"
    exit 1
  fi
  echo "fuzz_$name: $(grep -m1 -o 'Done [0-9]* runs in [0-9]* second(s)' "$scratch/$name.log" || echo done)"
done <"$here/targets.txt"
