#!/usr/bin/env bash
# Builds the headless replay for one compiler, processor or system, or runs the determinism check
# with it. Each target builds only veltraneReplay, which needs no window system and no GL.
# Usage: target.sh build TARGET SOURCE_DIR WORK_DIR
#        target.sh check TARGET SOURCE_DIR WORK_DIR
# WORK_DIR holds one build directory per target (and wine's prefix); it is kept between runs.
set -euo pipefail

action=$1
target=$2
source_dir=$(cd "$3" && pwd)
work_dir=$4
build_dir="$work_dir/$target"
toolchains="$source_dir/cmake/toolchains"

# The configure arguments and the command that runs the program, per target.
runner=()
exe=veltraneReplay
case "$target" in
  gcc-O0) args=(-DCMAKE_CXX_COMPILER=g++ -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-O0) ;;
  gcc-O2) args=(-DCMAKE_CXX_COMPILER=g++ -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE=-O2) ;;
  gcc-O3-native)
    args=(-DCMAKE_CXX_COMPILER=g++ -DCMAKE_BUILD_TYPE=Release
          "-DCMAKE_CXX_FLAGS_RELEASE=-O3 -march=native") ;;
  clang-O2)
    args=(-DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE=-O2) ;;
  x86-32)
    args=(-DCMAKE_TOOLCHAIN_FILE="$toolchains/i686-linux-gnu.cmake" -DCMAKE_BUILD_TYPE=Release
          -DCMAKE_CXX_FLAGS_RELEASE=-O2) ;;
  arm64)
    args=(-DCMAKE_TOOLCHAIN_FILE="$toolchains/aarch64-linux-gnu.cmake" -DCMAKE_BUILD_TYPE=Release
          -DCMAKE_CXX_FLAGS_RELEASE=-O2)
    runner=(qemu-aarch64) ;;
  windows-x64)
    args=(-DCMAKE_TOOLCHAIN_FILE="$toolchains/x86_64-w64-mingw32.cmake" -DCMAKE_BUILD_TYPE=Release
          -DCMAKE_CXX_FLAGS_RELEASE=-O2)
    exe=veltraneReplay.exe
    # A prefix of its own, made on first use (which takes wine tens of seconds), then reused.
    export WINEPREFIX="$work_dir/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    runner=(wine) ;;
  *) echo "unknown target $target" >&2; exit 2 ;;
esac

case "$action" in
  build)
    cmake -S "$source_dir" -B "$build_dir" -DVELTRANE_REPLAY_ONLY=ON "${args[@]}" >/dev/null
    cmake --build "$build_dir" --target veltraneReplay -j 2
    if [ "$target" = windows-x64 ] && [ ! -f "$WINEPREFIX/system.reg" ]; then
      wineboot -i >/dev/null 2>&1 || true
      wineserver -w || true
    fi
    ;;
  check)
    if [ "$target" = windows-x64 ]; then
      # One server for all the runs: left to each run, it goes away after the last one ends, and
      # a run that connects while it does loses the connection ("recvmsg: Connection reset by
      # peer") and prints nothing.
      wineserver -p || true
      trap 'wineserver -k 2>/dev/null || true' EXIT
    fi
    bash "$source_dir/tests/determinism/check.sh" "$target" "$source_dir/tests/determinism" \
      "${runner[@]}" "$build_dir/$exe"
    ;;
  *) echo "unknown action $action" >&2; exit 2 ;;
esac
