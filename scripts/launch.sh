#!/usr/bin/env bash
# Runs the built program with the user's arguments, and only when it could not open its window
# for want of a display, says how to give it one. Whatever needs no window (--check, --help,
# --replay ... --headless, and every refusal of a bad map, recording or option) runs the same
# with or without a display, its own message and exit status untouched.
# Usage: launch.sh PROGRAM [ARGUMENTS...]
set -uo pipefail

program=$1
shift
errors=$(mktemp "${TMPDIR:-/tmp}/veltrane-launch.XXXXXX")
trap 'rm -f "$errors"' EXIT

# Standard error is shown as it comes and kept, to be read once the program has ended; standard
# output goes straight through.
{ "$program" "$@" 2>&1 1>&3 3>&- | tee "$errors" >&2 3>&-; } 3>&1
status=${PIPESTATUS[0]}

# freeglut's words when the X display cannot be opened; any other failure is the program's own.
if [ "$status" -ne 0 ] && grep -q "failed to open display" "$errors"; then
  if [ -z "${DISPLAY:-}" ]; then
    echo "veltrane opens a window, so it needs an X display, and DISPLAY is not set." >&2
  else
    echo "veltrane could not open the display \"$DISPLAY\"." >&2
  fi
  command=$program
  [ $# -eq 0 ] || command="$command$(printf ' %q' "$@")"
  echo "Without a screen, run it on a virtual one: xvfb-run -s '-screen 0 1024x768x24' $command" >&2
fi
exit "$status"
