#!/usr/bin/env bash
# Builds the web interface into OUT_DIR (default ui/dist). Installs ui/'s locked npm
# packages first when its lockfile changed since the last install.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:-$root/ui/dist}"
cd "$root/ui"
stamp=node_modules/.tarnik-lock-stamp
if [ ! -f "$stamp" ] || ! cmp -s package-lock.json "$stamp"; then
  echo "ui: npm ci"
  npm ci --no-audit --no-fund --loglevel=error
  cp package-lock.json "$stamp"
fi
# The bundler alone: the strict type check (`npm run typecheck`, a superset of what `npm run
# build` checks first) is the ui_typecheck_test entry of the test suite, so the build does not
# pay for it a second time.
npx --no-install vite build --outDir "$out" --emptyOutDir --logLevel warn
