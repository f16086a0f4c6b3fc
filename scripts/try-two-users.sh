#!/bin/bash
# Two users on one machine, to try the program by hand: the loopback relay of the tests
# (tests/fake_server) and two programs that use it, each with a data directory, a home and a
# keyring of its own, so that they are two separate users who can add each other and talk.
#
#   scripts/try-two-users.sh [--bridge] [FOLDER]      (or: make try)
#
# With a display each program opens its own window (both in the middle of the screen: drag
# one aside by its title bar); without one (or with --bridge) each
# serves the browser bridge and the two addresses to open in a browser are printed. The data
# lives in FOLDER (default: a new folder under the temporary folder), which is kept at the
# end and named, so that the same two users can be started again:
#
#   FOLDER/relay.log           the relay's output
#   FOLDER/user1/data          the first program's TARNIK_DATA_DIR (database, key file)
#   FOLDER/user1/home          its HOME: keyring, and Downloads for files its window saves
#   FOLDER/user1/log           its log (TARNIK_LOG, default info)
#   FOLDER/user2/…             the same for the second
#
# The relay keeps its accounts in memory only: each run starts with an empty relay. The
# programs' private sessions have no tray, so closing a window minimises it; Ctrl-C stops
# both programs and the relay.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build}
JOBS=${JOBS:-2}
PROGRAM=$BUILD_DIR/tarnik
RELAY=$BUILD_DIR/tests/fake_server/fake_relay
START_SECONDS=60
STOP_SECONDS=15
USERS=(user1 user2)

usage() {
  sed -n '2,/^set -euo/p' "${BASH_SOURCE[0]}" | sed '$d; s/^# \{0,1\}//'
}

say() { printf 'try: %s\n' "$*"; }

mode=auto
folder=""
while (($#)); do
  case $1 in
    --bridge) mode=bridge ;;
    -h|--help) usage; exit 0 ;;
    -*) say "unknown option $1"; usage >&2; exit 2 ;;
    *) [[ -z $folder ]] || { say "one folder only"; exit 2; }; folder=$1 ;;
  esac
  shift
done
if [[ $mode == auto ]]; then
  if [[ -n ${DISPLAY:-} || -n ${WAYLAND_DISPLAY:-} ]]; then mode=window; else mode=bridge; fi
fi

# What the two programs need: the build tree, a session bus and the keyring daemon.
if [[ ! -f $BUILD_DIR/build.ninja ]]; then
  say "no build tree in $BUILD_DIR: run 'make try' (it installs what is missing and configures)"
  exit 1
fi
for tool in dbus-run-session gnome-keyring-daemon; do
  command -v "$tool" >/dev/null || { say "$tool is missing: run 'make deps'"; exit 1; }
done
say "building tarnik and fake_relay in $BUILD_DIR"
cmake --build "$BUILD_DIR" -j "$JOBS" --target tarnik fake_relay

if [[ -n $folder ]]; then
  mkdir -p "$folder"
  folder=$(cd "$folder" && pwd)
else
  folder=$(mktemp -d "${TMPDIR:-/tmp}/tarnik-try-XXXXXX")
fi

# Process groups of our children (each starts in a session of its own, so a Ctrl-C reaches
# this script alone and the children are stopped in order: programs first, then the relay).
groups=()
stopping=0
group_alive() { kill -0 -- "-$1" 2>/dev/null; }

stop_all() {
  ((stopping)) && return
  stopping=1
  trap - INT TERM
  local i g n
  for ((i = ${#groups[@]} - 1; i >= 0; i--)); do
    g=${groups[i]}
    kill -TERM -- "-$g" 2>/dev/null || continue
    # The program ends on SIGTERM and its session bus and keyring daemon with it; whatever is
    # left of the group after a while is killed.
    for ((n = 0; n < STOP_SECONDS * 10; n++)); do
      group_alive "$g" || break
      sleep 0.1
    done
    kill -KILL -- "-$g" 2>/dev/null || true
  done
  say "stopped; the data stays in $folder"
  say "to start these two users again: scripts/try-two-users.sh $( [[ $mode == bridge ]] && printf -- '--bridge ')$folder"
}
trap 'stop_all; exit 130' INT
trap 'stop_all; exit 143' TERM
trap 'stop_all' EXIT

# Waits for a line starting with PREFIX in FILE while the group lives; prints the rest of it.
wait_for_line() {
  local file=$1 prefix=$2 group=$3 line n
  for ((n = 0; n < START_SECONDS * 10; n++)); do
    line=$(grep -m1 "^$prefix" "$file" 2>/dev/null || true)
    if [[ -n $line ]]; then
      printf '%s\n' "${line#"$prefix"}"
      return 0
    fi
    group_alive "$group" || return 1
    sleep 0.1
  done
  return 1
}

# The relay serves until its standard input closes: a pipe held open by this script, so it
# ends with the script even when the script itself is killed.
rm -f "$folder/relay.stdin"
mkfifo "$folder/relay.stdin"
exec 3<>"$folder/relay.stdin"
setsid "$RELAY" <"$folder/relay.stdin" >"$folder/relay.out" 2>"$folder/relay.log" 3>&- &
groups+=($!)
relay_group=$!
if ! relay_line=$(wait_for_line "$folder/relay.out" "fake_relay: " "$relay_group"); then
  say "the relay did not start; its output:"
  cat "$folder/relay.log" >&2
  exit 1
fi
declare -A relay_env=()
for pair in $relay_line; do relay_env[${pair%%=*}]=${pair#*=}; done
for key in TARNIK_SERVER_URL TARNIK_WS_URL TARNIK_CA_FILE; do
  [[ -n ${relay_env[$key]:-} ]] || { say "the relay named no $key: $relay_line"; exit 1; }
done
say "relay at ${relay_env[TARNIK_SERVER_URL]}"

# Each program gets a private HOME and runtime folder (scripts/with-keyring.sh); what the
# desktop session's display needs from the real ones is passed on by absolute path.
if [[ $mode == window ]]; then
  export XAUTHORITY=${XAUTHORITY:-$HOME/.Xauthority}
  if [[ -n ${WAYLAND_DISPLAY:-} && $WAYLAND_DISPLAY != /* && -n ${XDG_RUNTIME_DIR:-} ]]; then
    export WAYLAND_DISPLAY=$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY
  fi
  if [[ -z ${PULSE_SERVER:-} && -S ${XDG_RUNTIME_DIR:-/nonexistent}/pulse/native ]]; then
    export PULSE_SERVER=unix:$XDG_RUNTIME_DIR/pulse/native
  fi
fi

program_groups=()
for user in "${USERS[@]}"; do
  dir=$folder/$user
  mkdir -p "$dir/data" "$dir/home"
  args=()
  [[ $mode == bridge ]] && args=(--bridge 127.0.0.1:0)
  KEYRING_TEST_HOME=$dir/home TARNIK_DATA_DIR=$dir/data TARNIK_LOG=${TARNIK_LOG:-info} \
    TARNIK_SERVER_URL=${relay_env[TARNIK_SERVER_URL]} TARNIK_WS_URL=${relay_env[TARNIK_WS_URL]} \
    TARNIK_CA_FILE=${relay_env[TARNIK_CA_FILE]} \
    setsid "$ROOT/scripts/with-keyring.sh" "$PROGRAM" "${args[@]}" >"$dir/stdout" 2>"$dir/log" 3>&- &
  groups+=($!)
  program_groups+=($!)
done

for i in "${!USERS[@]}"; do
  user=${USERS[i]}
  dir=$folder/$user
  group=${program_groups[i]}
  if [[ $mode == bridge ]]; then
    if ! url=$(wait_for_line "$dir/stdout" "bridge: " "$group"); then
      say "$user did not start; the end of its log ($dir/log):"
      tail -n 20 "$dir/log" >&2
      exit 1
    fi
    say "$user: open $url"
  else
    say "$user: its own window (log: $dir/log)"
  fi
done
say "data in $folder; Ctrl-C stops everything"

# Until Ctrl-C, or until both programs have ended by themselves.
declare -A announced=()
while :; do
  alive=0
  for g in "${program_groups[@]}"; do group_alive "$g" && alive=1; done
  ((alive)) || break
  # A window that could not open falls back to the bridge: say where it went.
  if [[ $mode == window ]]; then
    for i in "${!USERS[@]}"; do
      user=${USERS[i]}
      if [[ -z ${announced[$user]:-} ]] && line=$(grep -m1 '^bridge: ' "$folder/$user/stdout" 2>/dev/null); then
        say "$user has no window; open ${line#bridge: }"
        announced[$user]=1
      fi
    done
  fi
  sleep 1
done
say "both programs have ended"
