#!/usr/bin/env bash
# The sync test on every committed recording: each step restores the state of 8 steps before,
# steps again and compares the state's hash, so a field that a save or a restore misses shows as
# the first step where it matters. The result line must still be the committed one.
# Usage: syncTest.sh VELTRANE DETERMINISM_FOLDER NET_FOLDER
set -euo pipefail
program=$1
status=0
for recording in "$2"/*.rec "$3"/session.rec; do
  name=${recording%.rec}
  crowd=()
  if [ -f "$name.crowd" ]; then
    # Two threads: the crowd's steps, run nine times over, in half the time on two cores.
    crowd=(--crowd "$(cat "$name.crowd")" --threads 2)
  fi
  got=$("$program" --replay "$recording" --headless --sync-test 8 "${crowd[@]}") || {
    echo "FAIL $(basename "$recording"): the sync test failed"
    status=1
    continue
  }
  if [ "$got" != "$(cat "$name.expected")" ]; then
    echo "FAIL $(basename "$recording"): $got, expected $(cat "$name.expected")"
    status=1
  else
    echo "ok   $(basename "$recording")"
  fi
done
exit $status
