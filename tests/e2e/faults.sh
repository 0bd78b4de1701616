#!/usr/bin/env bash
# The demo under faults a desktop throws at it: no display at all, a window squeezed to one pixel
# high, unmapped and mapped again, the process stopped for two seconds, and a burst of random key
# presses. It must never crash, and the box must stay where the simulation says.
# Usage: faults.sh VELTRANE CLOSE_WINDOW
source "$(dirname "$0")/harness.sh"

# A display that does not exist: a clear message on standard error and a failing exit status.
status=0
DISPLAY=:4711 "$VELTRANE" 2>"$WORK/no-display.err" || status=$?
[ "$status" -ne 0 ] || fail "started without a display and exited with status 0"
grep -qi 'display' "$WORK/no-display.err" ||
  fail "no word about the display on standard error: $(cat "$WORK/no-display.err")"

start_display
start_app
expect_box_at start 388 288

# Squeezed to one pixel high and back: the projection follows, the box keeps its place.
xdotool windowsize --sync "$WINDOW" 800 1
sleep 0.5
app_alive || fail "crashed at one pixel high"
xdotool windowsize --sync "$WINDOW" 800 600
sleep 0.5
expect_box_at after-one-pixel-high 388 288
expect_pixel 550 337 fill "(block right of centre, after the squeeze)"

# Unmapped and mapped again.
xdotool windowunmap --sync "$WINDOW"
sleep 0.5
app_alive || fail "crashed while unmapped"
xdotool windowmap --sync "$WINDOW"
sleep 0.5
xdotool mousemove 400 300
expect_box_at after-remap 388 288

# Stopped for two seconds with the right arrow held: once continued, the run loop runs every
# step it missed back to back, so the box is at the block at once; then it goes on drawing.
xdotool keydown Right
wait_for 10 box_left_edge_past 388 || fail "the box did not start moving right"
kill -STOP "$APP_PID"
sleep 2
kill -CONT "$APP_PID"
wait_for 2 box_left_edge_past 474 || fail "the box did not catch up after being continued"
expect_box_at caught-up 475 288
xdotool keyup Right
hold_key Left 0.3
sleep 0.5
app_alive || fail "died after being stopped and continued"
shot moved-after-stop
read -r bx _ <<<"$(green_box moved-after-stop)"
[ "$bx" -lt 470 ] || fail "the box did not move after the process was continued (column $bx)"

# A burst of a thousand random arrow presses and releases, then every key up.
RANDOM=2026
keys=(Left Right Up Down)
burst=()
for _ in $(seq 1000); do
  action=keydown
  [ $((RANDOM % 2)) -eq 0 ] && action=keyup
  burst+=("$action" --delay 0 "${keys[RANDOM % 4]}")
done
xdotool "${burst[@]}"
xdotool keyup --delay 0 Left keyup --delay 0 Right keyup --delay 0 Up keyup --delay 0 Down
sleep 2
app_alive || fail "crashed in the burst of key presses"
shot after-burst
sleep 0.5
shot after-burst-later
first=$(green_box after-burst)
second=$(green_box after-burst-later)
[ "$first" = "$second" ] || fail "not at rest once the keys were up: $first, then $second"
read -r bx by bw bh <<<"$first"
# Inside the walls: x 12.5..787.5 and y 12.5..587.5 in pixels.
[ "$bx" -ge 12 ] && [ $((bx + bw)) -le 788 ] && [ "$by" -ge 12 ] && [ $((by + bh)) -le 588 ] ||
  fail "the box ended outside the arena: $first"

close_and_expect_exit_zero
echo "PASS: no display, squeezed, remapped, stopped, key burst, closed"
