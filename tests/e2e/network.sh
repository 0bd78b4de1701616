#!/usr/bin/env bash
# Two players as two people see them: a host and a joining side in two windows on one display,
# real keys pressed in each. On both screens both boxes move: this side's in green, the other's in
# grey. Closing both windows ends the session, and both sides print the same final line.
# Usage: network.sh VELTRANE CLOSE_WINDOW
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/colours.sh"

GREY='rgb(191,191,191)'
JOIN_PID=""
trap '[ -n "$JOIN_PID" ] && kill "$JOIN_PID" 2>/dev/null; cleanup' EXIT

start_display

# A free port of the loopback for the host, then both windows, side by side at 640 x 480.
port=$(python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$VELTRANE" --host "$port" >"$WORK/host.out" 2>"$WORK/app.err" &
APP_PID=$!
wait_for 20 find_window || fail "the host's window did not appear"
HOST_WINDOW=$WINDOW
"$VELTRANE" --join "127.0.0.1:$port" >"$WORK/join.out" 2>"$WORK/join.err" &
JOIN_PID=$!
other_window() {
  JOIN_WINDOW=$(xdotool search --name '^Veltrane$' 2>/dev/null | grep -vx "$HOST_WINDOW" | head -n 1)
  [ -n "$JOIN_WINDOW" ]
}
wait_for 20 other_window || fail "the joining side's window did not appear: $(cat "$WORK/join.err")"
xdotool windowsize "$HOST_WINDOW" 640 480 windowmove "$HOST_WINDOW" 0 0
xdotool windowsize "$JOIN_WINDOW" 640 480 windowmove "$JOIN_WINDOW" 640 0

# The boxes of one window's screenshot NAME: this side's (green) and the other's (grey), X Y W H.
boxes_of() {
  WINDOW=$1
  shot "$2"
  echo "$(colour_box "$2" "$GREEN") / $(colour_box "$2" "$GREY")"
}
# The centre of a box X Y W H, as X Y in pixels (the grey one has a darker border inside it).
centre() {
  read -r x y w h <<<"$1"
  echo "$((x + w / 2)) $((y + h / 2))"
}
# True when two boxes' centres are within a pixel of each other.
same_place() {
  read -r ax ay <<<"$(centre "$1")"
  read -r bx by <<<"$(centre "$2")"
  local dx=$((ax - bx)) dy=$((ay - by))
  [ ${dx#-} -le 1 ] && [ ${dy#-} -le 1 ]
}
both_boxes_shown() {
  local host join
  host=$(boxes_of "$HOST_WINDOW" host0)
  join=$(boxes_of "$JOIN_WINDOW" join0)
  [[ "$host" =~ ^[0-9]+\ [0-9]+\ (19|20|21)\ (19|20|21)\ /\ [0-9]+\ [0-9]+\ (1[6-9]|2[01])\ (1[6-9]|2[01])$ ]] &&
    [[ "$join" =~ ^[0-9]+\ [0-9]+\ (19|20|21)\ (19|20|21)\ /\ [0-9]+\ [0-9]+\ (1[6-9]|2[01])\ (1[6-9]|2[01])$ ]]
}
wait_for 20 both_boxes_shown ||
  fail "both windows should show a green and a grey box: host $(boxes_of "$HOST_WINDOW" host0)," \
    "joining side $(boxes_of "$JOIN_WINDOW" join0)"
host1=$(boxes_of "$HOST_WINDOW" host1)
join1=$(boxes_of "$JOIN_WINDOW" join1)
# This side's box on one screen is the other's on the other screen, at the same place.
same_place "${host1%% / *}" "${join1##* / }" && same_place "${host1##* / }" "${join1%% / *}" ||
  fail "the two screens disagree: host $host1, joining side $join1"

# Right held in the host's window: the host's box moves right, green there and grey on the other.
xdotool mousemove 320 240
hold_key Right 0.5
moved_right() {
  local host join
  host=$(boxes_of "$HOST_WINDOW" host2)
  join=$(boxes_of "$JOIN_WINDOW" join2)
  read -r hx _ <<<"${host%% / *}"
  read -r hx1 _ <<<"${host1%% / *}"
  [ "$hx" -gt $((hx1 + 20)) ] && same_place "${host%% / *}" "${join##* / }"
}
wait_for 10 moved_right ||
  fail "after Right in the host's window: host $(boxes_of "$HOST_WINDOW" host2)," \
    "joining side $(boxes_of "$JOIN_WINDOW" join2), before $host1 / $join1"
host2=$(boxes_of "$HOST_WINDOW" host2)
join2=$(boxes_of "$JOIN_WINDOW" join2)

# Up held in the joining side's window: its box rises (screen rows fall) on both screens.
xdotool mousemove 960 240
hold_key Up 0.5
moved_up() {
  local host join
  host=$(boxes_of "$HOST_WINDOW" host3)
  join=$(boxes_of "$JOIN_WINDOW" join3)
  read -r _ jy _ <<<"${join%% / *}"
  read -r _ jy2 _ <<<"${join2%% / *}"
  [ "$jy" -lt $((jy2 - 20)) ] && same_place "${join%% / *}" "${host##* / }"
}
wait_for 10 moved_up ||
  fail "after Up in the joining side's window: host $(boxes_of "$HOST_WINDOW" host3)," \
    "joining side $(boxes_of "$JOIN_WINDOW" join3), before $host2 / $join2"

# Closing both windows ends both sides' intents; each side then prints the same line.
"$CLOSE_WINDOW" "$HOST_WINDOW" || fail "could not close the host's window"
sleep 0.3
"$CLOSE_WINDOW" "$JOIN_WINDOW" || fail "could not close the joining side's window"
status=0
wait_for 20 bash -c "! kill -0 $APP_PID 2>/dev/null && ! kill -0 $JOIN_PID 2>/dev/null" ||
  fail "a side still runs after both windows closed"
wait "$APP_PID" || status=$?
APP_PID=""
[ "$status" -eq 0 ] || fail "the host exited with $status"
wait "$JOIN_PID" || status=$?
JOIN_PID=""
[ "$status" -eq 0 ] || fail "the joining side exited with $status: $(cat "$WORK/join.err")"
hostLine=$(head -n 1 "$WORK/host.out")
joinLine=$(head -n 1 "$WORK/join.out")
[[ "$hostLine" =~ ^steps\ [0-9]+\ position\ .*\ movers\ 2\ crowd\ [0-9a-f]{16}\ snapshot\ [0-9a-f]{16}$ ]] ||
  fail "the host's final line is '$hostLine'"
[ "$hostLine" = "$joinLine" ] || fail "the sides' final lines differ: '$hostLine' / '$joinLine'"
grep -Eq '^rollbacks [0-9]+, resimulated steps [0-9]+, most [0-8] at once$' "$WORK/join.out" ||
  fail "no rollbacks line: $(cat "$WORK/join.out")"
echo "PASS: both boxes move on both screens, each side's in green; both sides end on '$hostLine'"
