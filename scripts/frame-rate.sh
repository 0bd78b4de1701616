#!/usr/bin/env bash
# Measures the window's frame rate on a big map drawn with its tiles: a WIDTH x HEIGHT maze with a
# floor tile in every cell, drawn from levels/tiles.png, played in a private virtual X server
# (Mesa's software OpenGL) while the right arrow is held, so the view scrolls. Prints the frames
# each second, counted at the buffer swap by a small preloaded library, then their median.
# Usage: scripts/frame-rate.sh [WIDTH HEIGHT [SECONDS]]   (default 2000 2000 10)
#        scripts/frame-rate.sh LEVEL [SECONDS]             (a map of one's own, for comparison)
# Software OpenGL draws on every core: the figures follow what else the machine is running.
set -euo pipefail
cd "$(dirname "$0")/.."
LEVEL=""
if [ -f "${1:-}" ]; then
  LEVEL=$(realpath "$1")
  SECONDS_RUN=${2:-10}
else
  WIDTH=${1:-2000}
  HEIGHT=${2:-2000}
  SECONDS_RUN=${3:-10}
fi

scripts/ensure-packages.sh g++ make cmake freeglut3-dev libgl1-mesa-dri libx11-dev \
  nlohmann-json3-dev zlib1g-dev libpng-dev xvfb xdotool
cmake --preset release >/dev/null
cmake --build --preset release --target veltrane makeMaze closeWindow

WORK=$(mktemp -d "${TMPDIR:-/tmp}/veltrane-frame-rate.XXXXXX")
XVFB_PID=""
APP_PID=""
cleanup() {
  [ -n "$APP_PID" ] && kill "$APP_PID" 2>/dev/null
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

# Counts the swaps and writes, each whole second, how many there were in it.
cat >"$WORK/swaps.c" <<'EOF'
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <time.h>

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

void glXSwapBuffers(void* display, unsigned long drawable) {
  static void (*real)(void*, unsigned long) = 0;
  static double second = 0.0;
  static long frames = 0;
  if (real == 0) real = (void (*)(void*, unsigned long))dlsym(RTLD_NEXT, "glXSwapBuffers");
  real(display, drawable);
  const double t = now();
  if (second == 0.0) second = t;
  ++frames;
  if (t - second >= 1.0) {
    fprintf(stderr, "frames/s %.0f\n", (double)frames / (t - second));
    second = t;
    frames = 0;
  }
}
EOF
cc -shared -fPIC -O2 -o "$WORK/swaps.so" "$WORK/swaps.c" -ldl

if [ -z "$LEVEL" ]; then
  build/release/tools/makeMaze --floor "$WIDTH" "$HEIGHT" 7 "$WORK/maze.tmj"
  cp levels/tiles.png "$WORK/tiles.png"
  LEVEL=$WORK/maze.tmj
  WHAT="a $WIDTH x $HEIGHT map"
else
  WHAT=$LEVEL
fi

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$WORK/display" 2>/dev/null &
XVFB_PID=$!
for _ in $(seq 100); do [ -s "$WORK/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n 1 "$WORK/display")"

load_start=$(date +%s.%N)
LD_PRELOAD="$WORK/swaps.so" build/release/veltrane "$LEVEL" 2>"$WORK/rates" &
APP_PID=$!
until grep -q frames "$WORK/rates" 2>/dev/null; do sleep 0.05; done
echo "first frames after $(awk -v a="$load_start" -v b="$(date +%s.%N)" 'BEGIN {printf "%.2f", b - a}') s" \
  "(loading the map and reading its picture included)"
window=$(xdotool search --name '^Veltrane$' | head -n 1)
xdotool mousemove 400 300 keydown Right
sleep "$SECONDS_RUN"
xdotool keyup Right
build/release/tests/closeWindow "$window"
wait "$APP_PID" || true
APP_PID=""
grep frames "$WORK/rates"
echo "median: $(grep frames "$WORK/rates" | awk '{print $2}' | sort -n |
  awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}') frames/s on $WHAT"
