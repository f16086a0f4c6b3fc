#!/bin/bash
# Runs a command with a private session bus, a private HOME and an unlocked keyring, so that
# tests of the credential store never touch the user's own keyring.
set -euo pipefail
export HOME="${KEYRING_TEST_HOME:-$(mktemp -d)}"
export XDG_DATA_HOME="$HOME/.local/share" XDG_RUNTIME_DIR="$HOME/run"
export NO_AT_BRIDGE=1
mkdir -p "$XDG_DATA_HOME" && mkdir -p -m 0700 "$XDG_RUNTIME_DIR"
exec dbus-run-session -- bash -c '
  set -euo pipefail
  eval "$(printf %s "${KEYRING_PASSWORD:-test-pass}" | gnome-keyring-daemon --unlock --components=secrets)"
  export GNOME_KEYRING_CONTROL
  "$@"
' bash "$@"
