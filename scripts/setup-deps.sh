#!/usr/bin/env bash
# Installs what the build and the tests need, only when it is missing: Debian packages
# and the pinned npm packages. Safe to run on every build.
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache git clang lld
  libgtest-dev libgmock-dev libbenchmark-dev
  libwebkit2gtk-4.1-dev libgtk-3-dev libayatana-appindicator3-dev libnotify-dev
  libsecret-1-dev gnome-keyring dbus dbus-x11 xvfb xauth libxtst-dev fonts-dejavu-core
  libboost1.81-dev libboost-url1.81-dev libexpected-dev
  nlohmann-json3-dev libspdlog-dev libbrotli-dev libssl-dev openssl libcairo2-dev dunst
  nodejs npm
  chromium chromium-headless-shell chromium-driver dunst imagemagick fonts-noto-color-emoji
  # the call engine of the desktop window: WebRTC and ICE, codecs, capture, and the headers
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-nice
  gstreamer1.0-libav gstreamer1.0-tools
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libgstreamer-plugins-bad1.0-dev
)

missing=()
for p in "${APT_PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    # nodejs/npm may come from elsewhere than Debian; a working command is enough.
    case "$p" in
      nodejs) command -v node >/dev/null && continue ;;
      npm) command -v npm >/dev/null && continue ;;
    esac
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm ci only when the lockfile changed since the last install.
stamp=node_modules/.tarnik-lock-stamp
if [ ! -f "$stamp" ] || ! cmp -s package-lock.json "$stamp"; then
  echo "setup: npm ci"
  npm ci --no-audit --no-fund --loglevel=error
  cp package-lock.json "$stamp"
fi

# The web interface has its own locked packages (bundler, fonts, browser driver for tests).
ui_stamp=ui/node_modules/.tarnik-lock-stamp
if [ ! -f "$ui_stamp" ] || ! cmp -s ui/package-lock.json "$ui_stamp"; then
  echo "setup: npm ci (ui)"
  (cd ui && npm ci --no-audit --no-fund --loglevel=error)
  cp ui/package-lock.json "$ui_stamp"
fi
