#!/usr/bin/env bash
# Builds everything and runs the whole suite: the unit tests under AddressSanitizer and
# UndefinedBehaviorSanitizer, the fuzzers, the release build's tests (the end-to-end tests in a
# virtual X server, the determinism suite across compilers, processors and systems), then the
# page in a headless browser. Installs what it needs first. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")"

# Everything in one install, so that a fresh machine updates the package lists once: the cross
# compilers, qemu-user and wine serve the determinism suite; emscripten and chromium the page.
scripts/ensure-packages.sh g++ make cmake freeglut3-dev libgl1-mesa-dri libx11-dev \
  libgtest-dev libbenchmark-dev clang libclang-rt-14-dev \
  xvfb xauth xdotool x11-xserver-utils x11-utils imagemagick nlohmann-json3-dev zlib1g-dev \
  g++-i686-linux-gnu g++-aarch64-linux-gnu qemu-user mingw-w64 wine wine64 xz-utils perl \
  emscripten node-acorn nodejs chromium fonts-dejavu-core apitrace libpugixml-dev libzstd-dev \
  libpng-dev tiled clang-format-14
command -v npm >/dev/null || scripts/ensure-packages.sh npm

for preset in sanitize tsan fuzz release; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done

ctest --preset sanitize
ctest --preset tsan
ctest --preset fuzz
ctest --preset release

# The page: built with Debian's emscripten, then played in Debian's headless chromium, driven by
# puppeteer-core from npm (installed from the committed lock file; it downloads no browser).
cmake --preset web >/dev/null
cmake --build --preset web
(cd tests/web && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
ctest --preset web
