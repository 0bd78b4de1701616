#!/usr/bin/env bash
# Configures, builds and runs a consumer that adds this source tree with add_subdirectory, in a
# temporary folder, with nothing installed: once as on a machine with only a compiler and CMake
# (the level loader's libraries hidden: the collision library alone is built), once with those
# libraries (veltrane::level is built too, and a map loaded through it).
# Usage: addSubdirectory.sh SOURCE_DIR CONSUMER_SOURCE_DIR CXX_COMPILER "CXX_FLAGS" "LINKER_FLAGS"
set -euo pipefail
source=$1
consumer=$2
compiler=$3
cxxFlags=$4
linkerFlags=$5

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# consume NAME EXPECTED_BUILT_FILES CMAKE_ARGUMENTS...
consume() {
  local name=$1 expected=$2
  shift 2
  cmake -S "$consumer" -B "$work/$name" -DVELTRANE_SOURCE_DIR="$source" \
    -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_CXX_FLAGS="$cxxFlags" \
    -DCMAKE_EXE_LINKER_FLAGS="$linkerFlags" "$@" >"$work/$name.log" 2>&1 || {
    cat "$work/$name.log" >&2
    exit 1
  }
  cmake --build "$work/$name" -j2 >/dev/null || { cmake --build "$work/$name"; exit 1; }
  local built
  built=$(cd "$work/$name" && find . -name '*.a' -o -type f -perm -u+x ! -name '*.*' \
            ! -path '*CMakeFiles*' | sed 's|.*/||' | sort | tr '\n' ' ')
  if [ "$built" != "$expected" ]; then
    echo "$name: built $built, expected $expected" >&2
    exit 1
  fi
  for program in app platform levelApp; do
    if [ -x "$work/$name/$program" ]; then
      "$work/$name/$program"
    fi
  done
}

consume compilerOnly "app libveltrane_collision.a platform " -DVELTRANE_EXPECT_LEVEL=OFF \
  -DCMAKE_DISABLE_FIND_PACKAGE_nlohmann_json=ON -DCMAKE_DISABLE_FIND_PACKAGE_ZLIB=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_pugixml=ON -DCMAKE_DISABLE_FIND_PACKAGE_zstd=ON
consume withLevelLibraries "app levelApp libveltrane_collision.a libveltrane_level.a platform " \
  -DVELTRANE_EXPECT_LEVEL=ON
