#!/usr/bin/env bash
# Rewrites the committed results beside every recording, from the replay given: run it only when
# a change to the motion or the collision rules is meant to change the bits, and say so in the
# commit. Also remakes the recordings themselves when makeRecordings is given.
# Usage: remake-expected.sh VELTRANE_REPLAY [MAKE_RECORDINGS]
set -euo pipefail
replay=$1
folder=$(cd "$(dirname "$0")" && pwd)
if [ $# -gt 1 ]; then
  "$2" "$folder"
fi
for recording in "$folder"/*.rec; do
  name=$(basename "$recording" .rec)
  # A recording played among a crowd (NAME.crowd holds its size) is remade on one thread.
  crowd=()
  if [ -f "$folder/$name.crowd" ]; then
    crowd=(--crowd "$(cat "$folder/$name.crowd")" --threads 1)
  fi
  "$replay" --replay "$recording" --headless "${crowd[@]}" >"$folder/$name.expected"
  "$replay" --replay "$recording" --headless --every-step "${crowd[@]}" |
    awk '$1 == "step" { print $4, $5, $6, $7 }' | xz -9e >"$folder/$name.states.xz"
  echo "$name: $(cat "$folder/$name.expected")"
done
