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
npm run --silent build -- --outDir "$out" --emptyOutDir --logLevel warn
