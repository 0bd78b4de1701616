#!/usr/bin/env bash
# Compares this tree's collision benchmarks with those of an earlier commit, on one core, the two
# builds taking turns in short runs so that both see the same machine load; prints the minimum and
# median time of each benchmark over all runs.
# Usage: bench/compare-with.sh REVISION [FILTER [ROUNDS]]   e.g. bench/compare-with.sh 0d51793
# BENCH=gridBench compares the grid's benchmarks instead of collisionBench's.
set -euo pipefail
cd "$(dirname "$0")/.."
revision=$1
filter=${2:-BM_ArenaStep|BM_RunStep|BM_Field/1000\$}
rounds=${3:-12}
bench=${BENCH:-collisionBench}
work=$(mktemp -d "${TMPDIR:-/tmp}/veltrane-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

git archive "$revision" | tar -x -C "$work"
cmake -S "$work" -B "$work/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/build" -j4 --target "$bench" >/dev/null
cmake --preset release >/dev/null
cmake --build --preset release --target "$bench" >/dev/null

core=$(($(nproc) - 1))
IFS='|' read -ra patterns <<<"$filter"
for _ in $(seq "$rounds"); do
  for side in before after; do
    binary=build/release/bench/$bench
    [ "$side" = before ] && binary=$work/build/bench/$bench
    # One benchmark a run: the CSV reporter refuses a run whose benchmarks differ in counters.
    for pattern in "${patterns[@]}"; do
      taskset -c "$core" "$binary" --benchmark_filter="$pattern" --benchmark_repetitions=3 \
        --benchmark_min_time=0.1 --benchmark_format=csv 2>/dev/null |
        grep '^"BM' | grep -v -E '_(mean|median|stddev|cv)"' | sed "s/^/$side,/"
    done
  done
done | awk -F, '
  { gsub(/"/, "", $2); key = $2 " " $1; n[key]++; t[key, n[key]] = $5 }
  END {
    for (key in n) {
      m = n[key]
      for (i = 1; i <= m; i++) v[i] = t[key, i]
      for (i = 2; i <= m; i++) { x = v[i]; j = i - 1; while (j > 0 && v[j] > x) { v[j + 1] = v[j]; j-- } v[j + 1] = x }
      median = m % 2 ? v[(m + 1) / 2] : (v[m / 2] + v[m / 2 + 1]) / 2
      printf "%-22s %-7s runs %3d  min %9.1f ns  median %9.1f ns\n", substr(key, 1, index(key, " ") - 1), substr(key, index(key, " ") + 1), m, v[1], median
    }
  }' | sort
