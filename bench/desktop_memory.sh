#!/usr/bin/env bash
# Memory of the desktop window with its page open: the program and the web engine's processes
# it starts (web process, network process), each as its proportional set size from
# /proc/PID/smaps_rollup, so that pages shared between them are counted once in the sum.
#
#   bench/desktop_memory.sh [PROGRAM]      (default build-release/tarnik)
#
# Runs the program under a virtual display with a fresh data directory and a private keyring,
# waits until its web process exists and the sum has settled (three readings a second apart
# within 1 MB, 45 s at most), prints the figures and stops it. A measurement, not a test:
# nothing here fails on a number. Measure a release build: the sanitizers of the dev build
# inflate the program's own share several times.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
program="$(realpath "${1:-$root/build-release/tarnik}")"
[ -x "$program" ] || { echo "desktop_memory: no program at $program" >&2; exit 1; }
command -v xvfb-run >/dev/null || { echo "desktop_memory: xvfb-run is missing" >&2; exit 1; }

work="$(mktemp -d /tmp/tarnik-memory-XXXXXX)"
mkdir -p "$work/data" "$work/home"
wrapper_pid=""
cleanup() {
  if [ -n "$wrapper_pid" ]; then
    kill -TERM -- "-$wrapper_pid" 2>/dev/null || true
    for _ in $(seq 1 50); do
      pgrep -g "$wrapper_pid" >/dev/null || break
      sleep 0.1
    done
    kill -KILL -- "-$wrapper_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# A process group of its own, so that the display server, the bus and the keyring go with it.
setsid env TARNIK_DATA_DIR="$work/data" KEYRING_TEST_HOME="$work/home" TARNIK_LOG=warn NO_AT_BRIDGE=1 \
  xvfb-run -a -s "-screen 0 1280x800x24" "$root/scripts/with-keyring.sh" "$program" \
  >"$work/out.log" 2>&1 &
wrapper_pid=$!

pss_kb() { awk '/^Pss:/ { print $2; exit }' "/proc/$1/smaps_rollup" 2>/dev/null || echo 0; }
rss_kb() { awk '/^Rss:/ { print $2; exit }' "/proc/$1/smaps_rollup" 2>/dev/null || echo 0; }
descendants() {
  local children
  children="$(cat /proc/"$1"/task/*/children 2>/dev/null || true)"
  for c in $children; do
    echo "$c"
    descendants "$c"
  done
}

program_pid=""
for _ in $(seq 1 300); do
  for pid in $(pgrep -g "$wrapper_pid" 2>/dev/null || true); do
    if [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$program" ]; then program_pid=$pid; fi
  done
  [ -n "$program_pid" ] && break
  sleep 0.1
done
[ -n "$program_pid" ] || { echo "desktop_memory: the program did not start" >&2; cat "$work/out.log" >&2; exit 1; }

total() {
  local sum=0
  for pid in "$program_pid" $(descendants "$program_pid"); do sum=$((sum + $(pss_kb "$pid"))); done
  echo "$sum"
}

has_web_process() {
  for pid in $(descendants "$program_pid"); do
    [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = "WebKitWebProces" ] && return 0
  done
  return 1
}

for _ in $(seq 1 300); do
  has_web_process && break
  kill -0 "$program_pid" 2>/dev/null || { echo "desktop_memory: the program ended" >&2; cat "$work/out.log" >&2; exit 1; }
  sleep 0.1
done
has_web_process || { echo "desktop_memory: no web process appeared" >&2; exit 1; }

# The page loads and the first screen is drawn within a few seconds; then the sum settles.
sleep 5
previous=$(total)
steady=0
for _ in $(seq 1 40); do
  sleep 1
  now=$(total)
  delta=$((now - previous))
  if [ "${delta#-}" -le 1024 ]; then steady=$((steady + 1)); else steady=0; fi
  previous=$now
  [ "$steady" -ge 3 ] && break
done

mb() { awk -v kb="$1" 'BEGIN { printf "%.1f", kb / 1024 }'; }
echo "== desktop window memory, page open ($(basename "$program"), $(date -u +%Y-%m-%dT%H:%M:%SZ))"
printf '%-24s %10s %10s\n' process "PSS MB" "RSS MB"
sum_pss=0
sum_rss=0
for pid in "$program_pid" $(descendants "$program_pid"); do
  p=$(pss_kb "$pid")
  r=$(rss_kb "$pid")
  [ "$p" -gt 0 ] || continue
  sum_pss=$((sum_pss + p))
  sum_rss=$((sum_rss + r))
  printf '%-24s %10s %10s\n' "$(cat "/proc/$pid/comm" 2>/dev/null || echo "$pid")" "$(mb "$p")" "$(mb "$r")"
done
printf '%-24s %10s %10s\n' total "$(mb "$sum_pss")" "($(mb "$sum_rss"))"
[ "$steady" -ge 3 ] || echo "(the sum had not settled after 45 s)"
# PSS shares a library's pages among every process that maps them, ours or not.
others=$(pgrep -c 'WebKit(Web|Network)Pro' || true)
ours=$(for pid in $(descendants "$program_pid"); do cat "/proc/$pid/comm" 2>/dev/null; done | grep -c '^WebKit' || true)
if [ "$((others - ours))" -gt 0 ]; then
  echo "(other web engine processes ran meanwhile: $((others - ours)); they take a share of the libraries, so the figures read low)"
fi
