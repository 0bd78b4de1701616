#!/usr/bin/env bash
# Replays every recording in a folder headless and compares the result line with the one
# committed beside it (NAME.expected). A recording with a NAME.crowd beside it (the number of
# movers) is played among that crowd on 1, 2 and 8 threads, each run giving the same line. When a line differs, replays again printing every step and
# compares that with the committed states (NAME.states.xz) to show the first step whose state
# differs, with both states.
# Usage: check.sh LABEL FOLDER COMMAND...   (COMMAND runs the replay, e.g. qemu-aarch64 EXE)
set -euo pipefail

label=$1
folder=$2
shift 2
command=("$@")
work=$(mktemp -d "${TMPDIR:-/tmp}/veltrane-determinism.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Windows writes CR LF; the lines are compared without the CR.
replay() { "${command[@]}" --replay "$@" --headless | tr -d '\r'; }

# "bits PX PY VX VY" (hex) to the four values, as the replay prints them.
values() {
  perl -e 'printf "position %.9g %.9g velocity %.9g %.9g",
           map { unpack("f", pack("L", hex($_))) } @ARGV' "$@"
}

# Prints the first step where the replay's states part from the committed ones.
first_difference() {
  local recording=$1 states=$2
  shift 2
  replay "$recording" --every-step "$@" | awk '$1 == "step" { print $4, $5, $6, $7 }' >"$work/got"
  xz -dc "$states" >"$work/expected"
  local step
  step=$(cmp "$work/got" "$work/expected" 2>/dev/null | awk '{ print $NF }' || true)
  if [ -z "$step" ]; then
    # cmp reports a missing end as EOF; fall back to comparing lengths.
    local got expected
    got=$(wc -l <"$work/got")
    expected=$(wc -l <"$work/expected")
    if [ "$got" = "$expected" ]; then
      echo "  every step's state matches; only the result line differs"
      return
    fi
    echo "  the states agree for $((got < expected ? got : expected)) steps;" \
         "this build ran $got steps, the committed states have $expected"
    return
  fi
  # Steps count from 1 here: the state after the first step is line 1.
  local want have
  want=$(sed -n "${step}p" "$work/expected")
  have=$(sed -n "${step}p" "$work/got")
  echo "  first differing step: $step (the state after it; all earlier steps agree)"
  if [ "$step" -gt 1 ]; then
    echo "    before it, both: $(values $(sed -n "$((step - 1))p" "$work/expected"))"
  fi
  echo "    expected:        $(values $want)   bits $want"
  echo "    this build:      $(values $have)   bits $have"
}

failed=0
count=0
for recording in "$folder"/*.rec; do
  name=$(basename "$recording" .rec)
  expected=$(cat "$folder/$name.expected")
  runs=("")
  if [ -f "$folder/$name.crowd" ]; then
    crowd=$(cat "$folder/$name.crowd")
    runs=("--crowd $crowd --threads 1" "--crowd $crowd --threads 2" "--crowd $crowd --threads 8")
  fi
  for run in "${runs[@]}"; do
    # Word splitting of the run's options is meant: they hold no spaces of their own.
    # shellcheck disable=SC2206
    options=($run)
    got=$(replay "$recording" "${options[@]}" || true)
    count=$((count + 1))
    if [ "$got" = "$expected" ]; then
      echo "$label $name${run:+ ($run)}: $got"
      continue
    fi
    failed=1
    echo "$label $name${run:+ ($run)}: DIFFERS"
    echo "  expected:   $expected"
    echo "  this build: $got"
    first_difference "$recording" "$folder/$name.states.xz" "${options[@]}"
  done
done
[ "$count" -gt 0 ] || { echo "no recordings in $folder" >&2; exit 1; }
exit $failed
