#!/usr/bin/env bash
# The demo as a person sees it: the first frame, driving the box into two obstacles with the
# arrow keys, resizing the window, and closing it.
# Usage: demo.sh VELTRANE CLOSE_WINDOW [SCREENSHOT_COPY]
source "$(dirname "$0")/harness.sh"
SCREENSHOT_COPY=${3:-}

start_display
start_app

# Window: titled Veltrane, 800 x 600. At that size one world unit is 25 pixels and the view spans
# exactly the arena, x -16..16 and y -12..12; pixel (px, py) shows world (px/25 - 16, 12 - py/25).
geometry=$(xwininfo -id "$WINDOW" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}')
[ "$geometry" = "800x600" ] || fail "window is $geometry, expected 800x600"

# First frame: black background, the green unit square at the centre, and nine orange boxes
# with light-orange borders.
shot first-frame
[ -n "$SCREENSHOT_COPY" ] && cp "$WORK/first-frame.png" "$SCREENSHOT_COPY"
expect_pixel 400 100 black "(empty arena)"
expect_pixel 380 300 black "(just left of the box)"
expect_box_at first-frame 388 288
# A fill pixel inside each of the nine boxes, in the arena's order.
expect_pixel 6 300 fill "(left wall)"
expect_pixel 793 300 fill "(right wall)"
expect_pixel 400 593 fill "(bottom wall)"
expect_pixel 400 6 fill "(top wall)"
expect_pixel 550 337 fill "(block right of centre)"
expect_pixel 171 321 fill "(lower block of the stacked pair)"
expect_pixel 171 278 fill "(upper block of the stacked pair)"
expect_pixel 378 478 fill "(left block of the side-by-side pair)"
expect_pixel 421 478 fill "(right block of the side-by-side pair)"
# Borders: the outer edge of a wall, the left edge of the block right of centre, and the
# borders meeting on the edges that the two pairs share.
expect_pixel 0 300 border "(left wall's outer edge)"
expect_pixel 500 337 border "(left edge of the block right of centre)"
expect_pixel 503 337 fill "(just inside that edge)"
expect_pixel 171 299 border "(shared edge of the stacked pair, upper side)"
expect_pixel 171 300 border "(shared edge of the stacked pair, lower side)"
expect_pixel 399 478 border "(shared edge of the side-by-side pair, left side)"
expect_pixel 400 478 border "(shared edge of the side-by-side pair, right side)"

# Holding the right arrow: the box comes to rest against the block right of centre (x = 4).
hold_key Right 1.5
sleep 0.5
expect_box_at right-held 475 288
expect_pixel 400 300 black "(the centre, left behind)"

# Holding the left arrow: across the centre to rest against the stacked pair (x = -8.25),
# pressed on both blocks across the edge they share at y = 0.
hold_key Left 2.5
sleep 0.5
expect_box_at left-held 194 288

# The same two holds with the desktop's auto-repeat on, which sends a held key as a stream of
# releases and presses: the box still goes all the way, to the block and back to the pair.
xset r on
xset r rate 200 30
hold_key Right 2.5
sleep 0.5
expect_box_at right-held-repeating 475 288
hold_key Left 2.5
sleep 0.5
expect_box_at left-held-repeating 194 288
xset r off

# Resized to 1000 x 500 the view spans x -24..24: the arena is centred, empty space both sides.
xdotool windowsize --sync "$WINDOW" 1000 500
sleep 0.5
expect_pixel 80 250 black "(empty space left of the arena)"
expect_pixel 920 250 black "(empty space right of the arena)"
expect_pixel 171 250 fill "(left wall at 1000 x 500)"
expect_pixel 828 250 fill "(right wall at 1000 x 500)"
expect_pixel 338 250 green "(the box, still against the stacked pair)"

close_and_expect_exit_zero
echo "PASS: first frame, driving, resizing and closing"
