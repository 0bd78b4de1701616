#!/usr/bin/env bash
# The platformer as a person plays it, with real keys: walk to the wall, jump up through the low
# one-way platform onto it, drop back through it, clip a ceiling's corner, stomp a walker, and
# ride a moving platform up and across and jump off it.
# Usage: platformer.sh VELTRANE CLOSE_WINDOW LEVELS_DIR MAPS_DIR
source "$(dirname "$0")/harness.sh"
LEVELS_DIR=$3
MAPS_DIR=$4

start_display

COLOURS[walker]="230 51 77"

# True once a frame shows the green box anywhere.
box_shown() {
  shot poll
  [ -n "$(green_box poll | awk '$3 >= 20')" ]
}

# Starts the level and waits for a frame with the box.
start_level() {
  "$VELTRANE" "$1" 2>"$WORK/app.err" &
  APP_PID=$!
  wait_for 20 find_window || fail "no window titled Veltrane appeared"
  xdotool mousemove 400 300
  wait_for 20 box_shown || fail "no frame showed the box"
}

# Fails unless the box shows within a pixel of column X and row Y once it has come to rest.
expect_rest_at() {
  sleep 0.6
  expect_box_at "$1" "$2" "$3"
}

# levels/platformer.tmj: 48 x 24 tiles, the view 32 x 24 of them at 25 pixels each, its left edge
# at the map's while the box is near it. Pixel (px, py) shows world (px/25 - 24, 12 - py/25).
# The box starts on the floor (y -9) at x -22, under the low one-way platform (x -23 to -17, top
# at y -6).
start_level "$LEVELS_DIR/platformer.tmj"
expect_box_at start 50 500
# The ground's tiles and the one-way platform are the world's orange.
expect_pixel 312 537 fill "(the floor's tiles)"
expect_pixel 60 455 fill "(the low one-way platform)"

# Walk: left until the wall at x -23 stops it.
hold_key Left 0.4
expect_rest_at walked 25 500

# Jump: held, the box rises through the one-way platform from below and lands on its top.
hold_key space 0.7
expect_rest_at on-platform 25 425

# Drop: down lets go of the platform; the box falls through it back to the floor.
hold_key Down 0.3
expect_rest_at dropped 25 500

# Up jumps too, and the platform holds again from above.
hold_key Up 0.7
expect_rest_at on-platform-again 25 425
close_and_expect_exit_zero

# A corner: the ceiling right over the start (x -21.25 to -19.25, bottom at y -7) overlaps the
# box by a quarter of a tile. A jump from the start is moved a quarter to the left, clear of it,
# rises on through the one-way platform and lands on it at x -22.25; stopped dead, it would fall
# back to the start.
start_level "$LEVELS_DIR/platformer.tmj"
expect_box_at start-again 50 500
hold_key space 0.7
expect_rest_at corner-clipped 44 425
close_and_expect_exit_zero

# A stomp: a walker is boxed into a notch two tiles deep by the wall at x -4 (x -5 to -4, its top
# at y -10). Walking right from the start along the floor to the wall, the box drops into the
# notch onto the walker's top: the walker is gone and the box hops, then lies at the notch's
# bottom (y -11) where the walker was. The view follows the box: its left edge at x -20.5.
start_level "$LEVELS_DIR/platformer.tmj"
expect_pixel 487 562 walker "(the walker in the notch)"
hold_key Right 2.0
expect_rest_at stomped 388 550
close_and_expect_exit_zero

# Riding: a map whose start stands on a lift (x -6 to -2, top at y -6) that travels 8 tiles up
# and 8 across in 4 seconds and back. The view is the whole 32 x 24 map: pixel (px, py) shows
# world (px/25 - 16, 12 - py/25).
start_level "$MAPS_DIR/lift.tmj"
sleep 0.3
shot riding-1
sleep 0.5
shot riding-2
read -r x1 y1 w1 h1 <<<"$(green_box riding-1)"
read -r x2 y2 w2 h2 <<<"$(green_box riding-2)"
[ "$y1" -lt 425 ] && [ "$x1" -gt 275 ] || fail "riding-1: the box at ($x1, $y1) was not carried up and across from (275, 425)"
# Carried along the lift's diagonal: as far up as across.
dx=$((x2 - x1))
dy=$((y1 - y2))
[ "$dx" -gt 10 ] || fail "the box did not move with the lift: ($x1, $y1) then ($x2, $y2)"
delta=$((dx - dy))
[ ${delta#-} -le 2 ] || fail "the box left the lift's diagonal: ($x1, $y1) then ($x2, $y2)"
# Standing on the lift: the lift's orange right under the middle of the box's bottom edge.
for frame in riding-1 riding-2; do
  read -r bx by bw bh <<<"$(green_box "$frame")"
  under=$(convert "$WORK/$frame.png" -crop "1x1+$((bx + 12))+$((by + bh + 4))" +repage \
    -format '%[fx:round(255*r)] %[fx:round(255*g)] %[fx:round(255*b)]' info:)
  read -r r g b <<<"$under"
  [ "$r" -ge 250 ] && [ "$g" -ge 125 ] && [ "$g" -le 131 ] && [ "$b" -le 2 ] ||
    fail "$frame: under the box at ($bx, $by) is $under, not the lift's orange"
done

# Jumping off it: the box keeps the lift's motion across, a sixtieth of a tile a step, so it drifts
# right in the air with no key held, where without it it would rise straight up.
xdotool keydown space
sleep 0.15
shot flying-1
sleep 0.3
shot flying-2
xdotool keyup space
read -r fx1 fy1 fw1 fh1 <<<"$(green_box flying-1)"
read -r fx2 fy2 fw2 fh2 <<<"$(green_box flying-2)"
for frame in flying-1 flying-2; do
  read -r bx by bw bh <<<"$(green_box "$frame")"
  under=$(convert "$WORK/$frame.png" -crop "1x1+$((bx + 12))+$((by + bh + 4))" +repage \
    -format '%[fx:round(255*r)] %[fx:round(255*g)] %[fx:round(255*b)]' info:)
  [ "$under" = "0 0 0" ] || fail "$frame: under the box at ($bx, $by) is $under, not the background: it is not in the air"
done
[ $((fx2 - fx1)) -ge 8 ] || fail "the box did not keep the lift's motion in the air: ($fx1, $fy1) then ($fx2, $fy2)"
close_and_expect_exit_zero
echo "PASS: walked, jumped up through a one-way platform onto it, dropped through it, jumped on it" \
  "again with Up, clipped a ceiling's corner, stomped a walker, rode a lift up and across and" \
  "jumped off it with its motion"
