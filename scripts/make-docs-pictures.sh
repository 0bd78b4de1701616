#!/usr/bin/env bash
# Regenerates the pictures of docs/how-it-works.md from the current code: builds the release demo,
# runs it in a private virtual X server with the overlay on, drives it with real key holds and
# saves the cut-out screenshots into docs/how-it-works/. Installs what it needs first.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/ensure-packages.sh g++ make cmake freeglut3-dev libgl1-mesa-dri libx11-dev \
  libgtest-dev libbenchmark-dev xvfb xauth xdotool x11-xserver-utils x11-utils imagemagick
cmake --preset release >/dev/null
cmake --build --preset release --target veltrane closeWindow
bash tests/e2e/docs-pictures.sh build/release/veltrane build/release/tests/closeWindow \
  docs/how-it-works
