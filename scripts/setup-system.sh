#!/usr/bin/env bash
# Installs the Debian packages the build and the test suites need. Only missing packages are installed, so a
# machine that already has everything pays one dpkg query.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config git clang-format
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libx11-dev
  libbrotli-dev libsodium-dev libcurl4-openssl-dev nlohmann-json3-dev libboost1.81-dev libsqlite3-dev
  libgtest-dev libgmock-dev
  xvfb xauth xdotool webkit2gtk-driver dbus dbus-x11 at-spi2-core
  chromium fonts-noto-cjk fonts-noto-color-emoji imagemagick
  zlib1g-dev ffmpeg espeak-ng gstreamer1.0-plugins-good gstreamer1.0-libav
  nodejs npm
)

missing=()
for p in "${PACKAGES[@]}"; do
  # nodejs/npm may come from elsewhere on developer machines; a working node is enough.
  if [[ $p == nodejs || $p == npm ]] && command -v "${p/nodejs/node}" >/dev/null 2>&1; then continue; fi
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ $status == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]} == 0)); then
  echo "system packages: all present"
  exit 0
fi

SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
echo "system packages: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
echo "system packages: done"
