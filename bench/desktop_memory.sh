#!/usr/bin/env bash
# Memory of the desktop window with its page open: the program and the web engine's processes
# it starts (web process, network process), each as its proportional set size from
# /proc/PID/smaps_rollup, so that pages shared between them are counted once in the sum.
#
#   bench/desktop_memory.sh [--onboarding] [PROGRAM]      (default build-release/tarnik)
#
# Measures the main page of a signed-in user: before the desktop run, the program runs once
# behind its browser bridge with the same fresh data directory and private keyring, and
# bench/seed_profile.mjs creates an identity there and a history of TARNIK_BENCH_CONTACTS
# contacts (default 200) and TARNIK_BENCH_MESSAGES texts to them (default 5000); the
# keyring of a second session must then hold the identity. --onboarding skips all that and
# measures the first-run screen of a new user instead.
#
# The server is the build's fake relay (tests/fake_server/fake_relay beside the program, or
# TARNIK_FAKE_RELAY), on the loopback, so that the page is that of a connected user; without
# one, a closed loopback port, and the page is that of a user offline.
#
# Runs the program under a virtual display, waits until its web process exists and the sum
# has settled (three readings a second apart within 1 MB, 45 s at most), prints the figures
# and stops it. A measurement, not a test: nothing here fails on a number. Measure a release
# build: the sanitizers of the dev build inflate the program's own share several times.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
screen=main
if [ "${1:-}" = "--onboarding" ]; then
  screen=onboarding
  shift
fi
program="$(realpath "${1:-$root/build-release/tarnik}")"
[ -x "$program" ] || { echo "desktop_memory: no program at $program" >&2; exit 1; }
command -v xvfb-run >/dev/null || { echo "desktop_memory: xvfb-run is missing" >&2; exit 1; }
contacts="${TARNIK_BENCH_CONTACTS:-200}"
messages="${TARNIK_BENCH_MESSAGES:-5000}"
relay="${TARNIK_FAKE_RELAY:-$(dirname "$program")/tests/fake_server/fake_relay}"

work="$(mktemp -d /tmp/tarnik-memory-XXXXXX)"
mkdir -p "$work/data" "$work/home"
wrapper_pid=""
relay_pid=""
cleanup() {
  if [ -n "$wrapper_pid" ]; then
    kill -TERM -- "-$wrapper_pid" 2>/dev/null || true
    for _ in $(seq 1 50); do
      pgrep -g "$wrapper_pid" >/dev/null || break
      sleep 0.1
    done
    kill -KILL -- "-$wrapper_pid" 2>/dev/null || true
  fi
  if [ -n "$relay_pid" ]; then
    kill -TERM -- "-$relay_pid" 2>/dev/null || true
    wait "$relay_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# The server. The relay ends when its standard input closes, so it is fed by a sleep of its
# own process group.
if [ -x "$relay" ]; then
  setsid sh -c 'sleep 100000 | "$1"' sh "$relay" >"$work/relay.out" 2>&1 &
  relay_pid=$!
  for _ in $(seq 1 100); do
    grep -q '^fake_relay: ' "$work/relay.out" && break
    sleep 0.1
  done
  line="$(grep '^fake_relay: ' "$work/relay.out" || true)"
  [ -n "$line" ] || { echo "desktop_memory: the relay did not start" >&2; cat "$work/relay.out" >&2; exit 1; }
  for pair in ${line#fake_relay: }; do export "$pair"; done
  server="the fake relay on the loopback"
else
  export TARNIK_SERVER_URL=https://127.0.0.1:9 TARNIK_WS_URL=wss://127.0.0.1:9/ws
  server="no server (no relay at $relay)"
fi

if [ "$screen" = main ]; then
  drain=()
  [ -n "$relay_pid" ] && drain=(--drain)
  node --experimental-websocket "$root/bench/seed_profile.mjs" "${drain[@]}" "$program" "$work/data" "$work/home" \
    "$contacts" "$messages"
  # A second session of the same keyring home must find the identity: the desktop program
  # reads it from there at start-up and then opens on the main page.
  found="$(KEYRING_TEST_HOME="$work/home" "$root/scripts/with-keyring.sh" gdbus call --session \
    --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets \
    --method org.freedesktop.Secret.Service.SearchItems "{'service': 'tarnik', 'user': 'identity'}" 2>/dev/null || true)"
  case "$found" in
    "([objectpath "*) ;;
    *) echo "desktop_memory: the keyring of a second session holds no identity: $found" >&2; exit 1 ;;
  esac
fi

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
if [ "$screen" = main ]; then
  what="main page of a signed-in user with $contacts contacts and $messages texts sent; $server"
else
  what="onboarding screen of a new user; $server"
fi
echo "== desktop window memory, $what ($(basename "$program"), $(date -u +%Y-%m-%dT%H:%M:%SZ))"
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
printf '%-24s %10s %10s\n' "total, $screen" "$(mb "$sum_pss")" "($(mb "$sum_rss"))"
[ "$steady" -ge 3 ] || echo "(the sum had not settled after 45 s)"
# PSS shares a library's pages among every process that maps them, ours or not.
others=$(pgrep -c 'WebKit(Web|Network)Pro' || true)
ours=$(for pid in $(descendants "$program_pid"); do cat "/proc/$pid/comm" 2>/dev/null; done | grep -c '^WebKit' || true)
if [ "$((others - ours))" -gt 0 ]; then
  echo "(other web engine processes ran meanwhile: $((others - ours)); they take a share of the libraries, so the figures read low)"
fi
