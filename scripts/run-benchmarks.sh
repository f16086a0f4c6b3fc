#!/usr/bin/env bash
# Runs every benchmark program of a release build directory, then measures the desktop
# window's memory with that build's program, then the page benchmarks (ui/bench) against a
# build of the page made for it in a temporary folder; the ones that start real programs
# take that build's program and loopback relay.
#
# Each of these goes on when one before it failed, so that every figure that can be had is
# printed; the script then names what failed and exits non-zero.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="$(cd "${1:-build-release}" && pwd)" || exit 1
failed=()

run() {
  local name=$1
  shift
  "$@"
  local code=$?
  if [ "$code" -ne 0 ]; then
    echo "== $name failed (exit code $code)"
    failed+=("$name")
  fi
}

for b in "$dir"/bench/*/bench_* "$dir"/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $b"
  run "$(basename "$b")" "$b" --benchmark_min_time=0.2
done

if [ -x "$dir/tarnik" ]; then
  run desktop_memory "$root/bench/desktop_memory.sh" "$dir/tarnik"
else
  echo "== desktop_memory: no program at $dir/tarnik"
  failed+=(desktop_memory)
fi

page_bench() {
  local dist code
  dist="$(mktemp -d /tmp/tarnik-page-bench-XXXXXX)" || return 1
  echo "== page benchmark (ui/bench/page.bench.ts)"
  (
    cd "$root/ui" &&
      npx vite build --outDir "$dist" --emptyOutDir --logLevel warn &&
      TARNIK_UI_DIST="$dist" TARNIK_PROGRAM="$dir/tarnik" TARNIK_FAKE_RELAY="$dir/tests/fake_server/fake_relay" \
        npx playwright test -c bench/playwright.config.ts --reporter=list
  )
  code=$?
  rm -rf "$dist"
  return "$code"
}
run page_benchmark page_bench

if [ ${#failed[@]} -gt 0 ]; then
  echo "== benchmarks failed: ${failed[*]}" >&2
  exit 1
fi
