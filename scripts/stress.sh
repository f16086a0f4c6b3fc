#!/usr/bin/env bash
# Runs every test of a built tree but the fuzz tree's three times over, six at a time, while
# four busy loops take half of an eight-core machine: a test that only passes on a quiet
# machine fails here. The loops end with the script, whatever the tests did; the exit status
# is the tests'.
#
#   scripts/stress.sh [BUILD_DIR]          (make stress)
#   STRESS_LOOPS=4 STRESS_JOBS=6 STRESS_REPEAT=3 to change the load, the parallelism, the passes
set -uo pipefail
dir=${1:-build}
loops=${STRESS_LOOPS:-4}
jobs=${STRESS_JOBS:-6}
repeat=${STRESS_REPEAT:-3}

busy=()
stop_loops() {
  for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null; done
  wait "${busy[@]}" 2>/dev/null
  busy=()
}
trap stop_loops EXIT
trap 'exit 130' INT TERM

for ((i = 0; i < loops; i++)); do
  sh -c 'while :; do :; done' &
  busy+=("$!")
done
echo "== stress: ${#busy[@]} busy loops, ctest -j $jobs, each test up to $repeat times"

cd "$dir" || exit 1
ctest --output-on-failure -j "$jobs" --timeout 900 -LE fuzz --repeat "until-fail:$repeat"
code=$?
stop_loops
echo "== stress: ctest exit status $code"
exit "$code"
