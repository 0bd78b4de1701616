#!/usr/bin/env bash
# Builds the demo (release) and opens its window. Installs what the build needs first.
set -euo pipefail
cd "$(dirname "$0")"

# --web: builds the page and serves it on this machine only, for a browser on this machine.
if [ "${1:-}" = "--web" ]; then
  scripts/ensure-packages.sh cmake make emscripten node-acorn nodejs python3 nlohmann-json3-dev
  cmake --preset web >/dev/null
  cmake --build --preset web --target veltraneWeb
  echo "Serving build/web on http://127.0.0.1:8000/ (Ctrl-C stops it)"
  # Debian's python3: the server needs nothing else.
  exec /usr/bin/python3 -m http.server 8000 --bind 127.0.0.1 --directory build/web
fi

scripts/ensure-packages.sh g++ make cmake freeglut3-dev libgl1-mesa-dri \
  nlohmann-json3-dev zlib1g-dev libpugixml-dev libzstd-dev libpng-dev
cmake --preset release >/dev/null
cmake --build --preset release --target veltrane

# No display is needed for --check, --help or a headless replay; only a window needs one, and
# only then does the launcher say how to get one.
exec scripts/launch.sh build/release/veltrane "$@"
