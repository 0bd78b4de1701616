#!/usr/bin/env bash
# Installs a built tree into a temporary prefix, checks that only the collision and level
# libraries, their headers and the package were installed and that the headers keep to
# namespace veltrane, then configures, builds and runs consumers against it.
# Usage: installAndConsume.sh BUILD_DIR CONSUMER_SOURCE_DIR CXX_COMPILER "CXX_FLAGS" "LINKER_FLAGS"
set -euo pipefail
build=$1
consumer=$2
compiler=$3
cxxFlags=$4
linkerFlags=$5

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null

expected="include/veltrane/Character.h
include/veltrane/CollisionGrid.h
include/veltrane/CollisionJobs.h
include/veltrane/CollisionSystem.h
include/veltrane/CollisionWorld.h
include/veltrane/FixedIntervalRunLoop.h
include/veltrane/Level.h
lib/cmake/veltrane/veltraneConfig.cmake
lib/cmake/veltrane/veltraneConfigVersion.cmake
lib/cmake/veltrane/veltraneTargets-release.cmake
lib/cmake/veltrane/veltraneTargets.cmake
lib/libveltrane_collision.a
lib/libveltrane_level.a"
# The per-configuration file is named after the build type, so it is compared by pattern.
installed=$(cd "$work/prefix" && find . -type f | sed 's|^\./||; s|lib[^/]*/cmake|lib/cmake|; s|^lib[^/]*/|lib/|; s|veltraneTargets-[a-z]*\.cmake|veltraneTargets-release.cmake|' | sort)
if [ "$installed" != "$expected" ]; then
  echo "installed files differ from the expected ones:" >&2
  diff <(echo "$expected") <(echo "$installed") >&2 || true
  exit 1
fi

# Nothing outside namespace veltrane, no private header included.
bash "$(dirname "$0")/checkHeaders.sh" "$work/prefix/include" >/dev/null

# The global-Vector2 consumer includes every installed header.
for header in $(cd "$work/prefix/include" && find veltrane -name '*.h' | sort); do
  grep -q "#include <$header>" "$consumer/globalVector2.cpp" || {
    echo "$header is installed but the consumer does not include it" >&2
    exit 1
  }
done

cmake -S "$consumer" -B "$work/build" -DCMAKE_PREFIX_PATH="$work/prefix" \
  -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_CXX_FLAGS="$cxxFlags" \
  -DCMAKE_EXE_LINKER_FLAGS="$linkerFlags" >/dev/null
cmake --build "$work/build" >/dev/null || { cmake --build "$work/build"; exit 1; }
"$work/build/app"
"$work/build/platform"
"$work/build/character"
"$work/build/levelApp"
