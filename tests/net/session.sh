#!/usr/bin/env bash
# Two processes on loopback, headless, each side's intents from a recording: with no delay, with
# 100 ms of delay, and with 60 ms and 20% of the packets lost. Both sides must print the same
# line, the same as the offline replay of the session's recording each wrote, and under delay
# the guesses must have been wrong at least once (rollbacks above zero). Every run is bounded by
# timeout; a port that another program holds is traded for another, three times at most.
# And the two ways a session ends early: a side that goes silent (killed), and a joining side
# whose copy of the host's level differs; each with one line and status 1.
# Usage: session.sh VELTRANE NET_FOLDER LEVELS_FOLDER
set -uo pipefail
program=$(realpath "$1")
folder=$(realpath "$2")
levels=$(realpath "$3")
work=$(mktemp -d "${TMPDIR:-/tmp}/veltrane-session.XXXXXX")
trap 'rm -rf "$work"' EXIT
status=0

# One session; its lines in $work/host.out and $work/join.out. Returns the host's status.
session() {
  local port=$1
  shift
  timeout 40 "$program" --host "$port" --headless --inputs "$folder/host.rec" \
    --record "$work/host.rec" "$@" >"$work/host.out" 2>"$work/host.err" &
  local host=$!
  sleep 0.2
  timeout 40 "$program" --join "127.0.0.1:$port" --headless --inputs "$folder/join.rec" \
    --record "$work/join.rec" "$@" >"$work/join.out" 2>"$work/join.err"
  local join=$?
  wait "$host"
  local hostStatus=$?
  [ "$join" -eq 0 ] && [ "$hostStatus" -eq 0 ]
}

check() {
  local what=$1
  shift
  local tries=0
  until session $((40000 + (RANDOM % 20000))) "$@"; do
    tries=$((tries + 1))
    if [ "$tries" -ge 3 ]; then
      echo "FAIL $what: the session failed"
      cat "$work"/*.err
      status=1
      return
    fi
  done
  local hostLine joinLine replayed
  hostLine=$(head -1 "$work/host.out")
  joinLine=$(head -1 "$work/join.out")
  replayed=$("$program" --replay "$work/host.rec" --headless)
  local fault=""
  [ "$hostLine" = "$joinLine" ] || fault="the sides' lines differ: $hostLine / $joinLine"
  [ "$hostLine" = "$replayed" ] || fault="$fault; the replay of the recording gives $replayed"
  cmp -s "$work/host.rec" "$work/join.rec" || fault="$fault; the two recordings differ"
  [ "$hostLine" = "$(cat "$folder/session.expected")" ] || fault="$fault; not the expected line"
  if [ -n "$wantRollbacks" ]; then
    for side in host join; do
      grep -Eq '^rollbacks [1-9][0-9]*, resimulated steps [1-9]' "$work/$side.out" ||
        fault="$fault; the $side had no rollback: $(tail -1 "$work/$side.out")"
    done
  fi
  grep -Eq '^rollbacks [0-9]+, resimulated steps [0-9]+, most [0-8] at once$' "$work/host.out" ||
    fault="$fault; no rollbacks line of at most 8 steps: $(tail -1 "$work/host.out")"
  if [ -n "$fault" ]; then
    echo "FAIL $what: $fault"
    status=1
  else
    echo "ok   $what: $hostLine; host $(tail -1 "$work/host.out"); join $(tail -1 "$work/join.out")"
  fi
}

wantRollbacks="" check "no delay"
wantRollbacks=yes check "100 ms delay" --net-delay 100
wantRollbacks=yes check "60 ms delay, 20% loss" --net-delay 60 --net-loss 20 --net-seed 7

# The joining side is killed a second in: the host ends the session after 5 seconds of silence.
port=$((40000 + (RANDOM % 20000)))
timeout 20 "$program" --host "$port" --headless --inputs "$folder/host.rec" >"$work/host.out" \
  2>"$work/host.err" &
host=$!
sleep 0.2
timeout 1 "$program" --join "127.0.0.1:$port" --headless --inputs "$folder/join.rec" \
  >/dev/null 2>&1
wait "$host"
hostStatus=$?
if [ "$hostStatus" -eq 1 ] && [ "$(wc -l <"$work/host.err")" -eq 1 ] &&
  grep -q 'silent for 5 seconds; the session ends at step' "$work/host.err"; then
  echo "ok   a silent side: $(cat "$work/host.err")"
else
  echo "FAIL a silent side: status $hostStatus, '$(cat "$work/host.err")'"
  status=1
fi

# The host plays its level.tmj (the arena's map); the joining side's level.tmj is the stairs.
mkdir -p "$work/host" "$work/join"
cp "$levels/arena.tmj" "$work/host/level.tmj"
cp "$levels/stairs.tmj" "$work/join/level.tmj"
port=$((40000 + (RANDOM % 20000)))
(cd "$work/host" && timeout 20 "$program" --host "$port" --headless --inputs "$folder/host.rec" \
  level.tmj >"$work/host.out" 2>"$work/host.err") &
host=$!
sleep 0.2
(cd "$work/join" && timeout 20 "$program" --join "127.0.0.1:$port" --headless \
  --inputs "$folder/join.rec" >"$work/join.out" 2>"$work/join.err")
joinStatus=$?
wait "$host"
hostStatus=$?
if [ "$joinStatus" -eq 1 ] && [ "$hostStatus" -eq 1 ] &&
  grep -q "copy of the host's level level.tmj differs" "$work/join.err" &&
  grep -q "the joining side's copy of the level differs" "$work/host.err" &&
  [ "$(wc -l <"$work/join.err")" -eq 1 ] && [ "$(wc -l <"$work/host.err")" -eq 1 ]; then
  echo "ok   a differing level: $(cat "$work/join.err")"
else
  echo "FAIL a differing level: join $joinStatus '$(cat "$work/join.err")'," \
    "host $hostStatus '$(cat "$work/host.err")'"
  status=1
fi
exit $status
