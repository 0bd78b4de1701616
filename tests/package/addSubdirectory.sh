#!/usr/bin/env bash
# Configures, builds and runs a consumer that adds this source tree with add_subdirectory, in a
# temporary folder, with no package looked for and nothing installed.
# Usage: addSubdirectory.sh SOURCE_DIR CONSUMER_SOURCE_DIR CXX_COMPILER "CXX_FLAGS" "LINKER_FLAGS"
set -euo pipefail
source=$1
consumer=$2
compiler=$3
cxxFlags=$4
linkerFlags=$5

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake -S "$consumer" -B "$work/build" -DVELTRANE_SOURCE_DIR="$source" \
  -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_CXX_FLAGS="$cxxFlags" \
  -DCMAKE_EXE_LINKER_FLAGS="$linkerFlags" >"$work/configure.log" 2>&1 || {
  cat "$work/configure.log" >&2
  exit 1
}
cmake --build "$work/build" -j2 >/dev/null || { cmake --build "$work/build"; exit 1; }
# Only the collision library and the program were built.
built=$(cd "$work/build" && find . -name '*.a' -o -name app -type f | sed 's|.*/||' | sort)
if [ "$built" != "$(printf 'app\nlibveltrane_collision.a')" ]; then
  echo "built more than the collision library and the program:" >&2
  echo "$built" >&2
  exit 1
fi
"$work/build/app"
