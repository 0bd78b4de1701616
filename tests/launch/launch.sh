#!/usr/bin/env bash
# The launcher run.sh ends in: what needs no window runs without a display, its exit status and
# its one line untouched; the hint about a display comes only when the display was the problem.
# Usage: launch.sh LAUNCHER VELTRANE SOURCE_DIR
set -uo pipefail

launcher=$1
veltrane=$2
source_dir=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/veltrane-launch-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0

# A display number no server listens on, for "the display is set but cannot be opened".
absent=":4321"
while [ -e "/tmp/.X11-unix/X${absent#:}" ]; do absent=":$((${absent#:} + 1))"; done

printf '{"type":"map","orientation":"isometric","width":1,"height":1,"tilewidth":16,"tileheight":16,"layers":[]}\n' \
  >"$work/bad.tmj"
recording="$source_dir/tests/determinism/arena-scrape.rec"
expected_line=$(cat "$source_dir/tests/determinism/arena-scrape.expected")

# NAME | DISPLAY ("-" unset) | expected status | stdout must match (grep -E, "" none) |
# standard error must match (grep -E, "" empty) | whether the hint is expected
cases=(
  "check without a display|-|0|^$source_dir/levels/arena.tmj: 9 boxes|''|no"
  "headless replay without a display|-|0|^${expected_line}\$|''|no"
  "help without a display|-|0|^usage|''|no"
  "bad map without a display|-|2||^veltrane: $work/bad.tmj: orientation|no"
  "bad map, display not there|$absent|2||^veltrane: $work/bad.tmj: orientation|no"
  "recording to a full disk|-|2||^veltrane: /dev/full: cannot write|no"
  "a window without a display|-|1||DISPLAY is not set|yes"
  "a window, display not there|$absent|1||could not open the display \"$absent\"|yes"
)
arguments=(
  "--check $source_dir/levels/arena.tmj"
  "--replay $recording --headless"
  "--help"
  "$work/bad.tmj"
  "$work/bad.tmj"
  "--record /dev/full"
  ""
  ""
)

for i in "${!cases[@]}"; do
  IFS='|' read -r name display status out err hint <<<"${cases[$i]}"
  read -r -a args <<<"${arguments[$i]}"
  got=0
  if [ "$display" = "-" ]; then
    env -u DISPLAY "$launcher" "$veltrane" "${args[@]}" >"$work/out" 2>"$work/err" || got=$?
  else
    DISPLAY=$display "$launcher" "$veltrane" "${args[@]}" >"$work/out" 2>"$work/err" || got=$?
  fi
  problem=""
  [ "$got" -eq "$status" ] || problem="exit status $got, expected $status"
  if [ -n "$out" ] && ! grep -qE -- "$out" "$work/out"; then problem="$problem; output: $(cat "$work/out")"; fi
  if [ "$err" = "''" ]; then
    [ -s "$work/err" ] && problem="$problem; standard error not empty: $(cat "$work/err")"
  elif ! grep -qE -- "$err" "$work/err"; then
    problem="$problem; standard error: $(cat "$work/err")"
  fi
  if [ "$hint" = "yes" ]; then
    grep -q "run it on a virtual one: xvfb-run -s '-screen 0 1024x768x24' $veltrane\$" "$work/err" ||
      problem="$problem; no hint: $(cat "$work/err")"
  else
    grep -q "xvfb-run" "$work/err" && problem="$problem; a hint though the display was not the problem"
    if [ "$err" != "''" ] && { [ "$(wc -l <"$work/err")" -ne 1 ] || ! head -n 1 "$work/err" | grep -qE -- "$err"; }; then
      problem="$problem; more than its one line: $(cat "$work/err")"
    fi
  fi
  if [ -n "$problem" ]; then
    echo "FAIL: $name: ${problem#; }"
    failed=1
  else
    echo "ok: $name"
  fi
done
[ "$failed" -eq 0 ] && echo PASS
exit "$failed"
