#!/usr/bin/env bash
# Takes the pictures of docs/how-it-works.md: the real program with its F1 overlay on, driven to
# the position each picture shows by a small recording and then by real key holds, each picture
# cut to the box's surroundings and magnified so that a step's few pixels of motion can be seen.
# Usage: docs-pictures.sh VELTRANE CLOSE_WINDOW OUTPUT_DIRECTORY
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/colours.sh"
OUT=$3
mkdir -p "$OUT"

# Saves the window's content around the box: W x H pixels centred on it (kept inside the
# window), magnified M times without smoothing, as OUT/NAME.png. A fifth argument uses the
# screenshot already in $WORK/NAME.png instead of taking one.
picture() {
  local name=$1 w=$2 h=$3 m=$4
  [ -n "${5:-}" ] || shot "$name"
  read -r bx by bw bh <<<"$(colour_box "$name" "$GREEN")"
  [ -n "${bh:-}" ] || fail "$name: no box in the frame"
  local x=$((bx + bw / 2 - w / 2)) y=$((by + bh / 2 - h / 2))
  x=$((x < 0 ? 0 : (x + w > 800 ? 800 - w : x)))
  y=$((y < 0 ? 0 : (y + h > 600 ? 600 - h : y)))
  convert "$WORK/$name.png" -crop "${w}x${h}+${x}+${y}" +repage -filter point \
    -resize "$((m * 100))%" -strip "$OUT/$name.png"
  echo "$OUT/$name.png"
}

# Each picture starts afresh from a small recording in pictures/: the box at rest for a second
# and a half, so that the overlay's rates fill in, then steered to the scene. The keys held
# meanwhile take over once the recording has ended, and keep the box pressing or moving.
replay_start() {
  "$VELTRANE" --replay "$PICTURES/$1.rec" 2>"$WORK/app.err" &
  APP_PID=$!
  wait_for 20 find_window || fail "no window titled Veltrane appeared for $1.rec"
  xdotool mousemove 400 300
  xdotool key F1
}

# Screenshots until the box's bounding box passes a row or column: true when its top row is at
# most LIMIT (up), its left column at most LIMIT (left) or at least LIMIT (right); the last
# screenshot is $WORK/NAME.png.
box_reached() {
  local name=$1 side=$2 limit=$3
  shot "$name"
  read -r bx by _ _ <<<"$(colour_box "$name" "$GREEN")"
  case "$side" in
    up) [ "${by:-999}" -le "$limit" ] ;;
    left) [ "${bx:-999}" -le "$limit" ] ;;
    right) [ "${bx:-0}" -ge "$limit" ] ;;
  esac
}

start_display
PICTURES=$(dirname "$0")/pictures

# In free flight up and to the right: the hull's six sides, the two outlines, the arrow; and the
# whole window, with the panel. The recording ends two units up and right, at top speed.
replay_start flight
xdotool keydown Up keydown Right
wait_for 20 box_reached flight-window up 238 || fail "the box did not fly up"
convert "$WORK/flight-window.png" -strip "$OUT/overview.png"
echo "$OUT/overview.png"
cp "$WORK/flight-window.png" "$WORK/flight.png"
picture flight 60 40 6 again
xdotool keyup Up keyup Right
close_and_expect_exit_zero

# Left against the stacked pair, still pressing: both blocks met at once, along half the box
# each, across the edge they share.
replay_start seam-tie
xdotool keydown Left
wait_for 20 box_reached seam-tie left 195 || fail "the box did not reach the stacked pair"
sleep 0.5
picture seam-tie 180 64 4
xdotool keyup Left
close_and_expect_exit_zero

# Down and right into the bottom-right corner, still pressing: two contacts a step.
replay_start corner
xdotool keydown Down keydown Right
wait_for 20 box_reached corner right 761 || fail "the box did not reach the corner"
sleep 0.5
picture corner 110 70 4
# Still pressing down, now left along the floor: one contact a step, and the slide goes on.
xdotool keyup Right keydown Left
# Four units along the floor, at full speed; the left wall is still far.
wait_for 10 box_reached floor-slide left 660 || fail "the box did not slide left"
picture floor-slide 150 84 4 again
xdotool keyup Left keyup Down
close_and_expect_exit_zero

# On a level the grid answers the queries: the cells a step's passes visited. The recording
# starts the box along the stairs level's floor; the held key presses it against the first stair.
replay_start cells
xdotool keydown Right
sleep 2.2
picture cells 200 100 3
xdotool keyup Right
close_and_expect_exit_zero
