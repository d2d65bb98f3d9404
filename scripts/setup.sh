#!/usr/bin/env bash
# Installs what vgashow needs on a Debian machine, configures and builds it into build/.
set -euo pipefail
cd "$(dirname "$0")/.."
packages=(cmake ninja-build g++ pkg-config libgtest-dev libbenchmark-dev libpng-dev
          libsdl2-dev libadplug-dev libchafa-dev xfonts-terminus-dos xfonts-terminus
          ffmpeg dosbox xvfb xdotool imagemagick tmux freedoom dpkg-dev
          emscripten chromium firefox-esr ansilove console-setup-linux python3 xfonts-utils
          man-db groff-base zsh fish lintian debootstrap libx264-dev libavformat-dev
          libavcodec-dev libswresample-dev)
# Node.js and npm for the web page test; a Node.js from elsewhere may bring its own npm.
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if ((${#missing[@]})); then
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: missing packages: ${missing[*]} (run as root, or install them)" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
# puppeteer-core drives Debian's Chromium in the web page test; it downloads no browser.
if [ ! -d build/web-test/node_modules/puppeteer-core ]; then
  mkdir -p build/web-test
  # Only the browser test needs it: without it (no registry at hand) that test is skipped, so
  # a user's setup goes on; CI insists.
  if ! npm install --prefix build/web-test --no-audit --no-fund --silent puppeteer-core@24.43.1; then
    [ "${CI:-}" = true ] && exit 1
    echo "setup: puppeteer-core could not be installed; the web page test will be skipped" >&2
  fi
fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
cmake --build build -j"$(nproc)"
