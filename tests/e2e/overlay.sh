#!/usr/bin/env bash
# The F1 overlay as a person sees it: F1 shows the panel in the top-left corner; while the box
# moves, the swept hull and the velocity arrow are drawn where the motion puts them; F1 again
# gives back exactly the frame without the overlay.
# Usage: overlay.sh VELTRANE CLOSE_WINDOW
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/colours.sh"

# Pixels of a screenshot that differ from another's (ImageMagick's absolute error count).
pixels_differing() {
  compare -metric AE "$WORK/$1.png" "$WORK/$2.png" null: 2>&1 || true
}

start_display
start_app

# Off at start: the first frame is the plain demo's. On, the panel's corner changes and holds
# white text; off again, the frame is the first one to the pixel. The frames without the panel are
# taken once the window has stopped changing, as a busy machine may show the last frame late.
settled_shot plain
xdotool key F1
sleep 0.5
shot shown
panel_changed=$(pixels_differing plain shown)
[ "$panel_changed" -gt 1000 ] || fail "F1 changed only $panel_changed pixels"
text=$(count_colour shown 340x110+0+0 "$WHITE")
[ "$text" -gt 300 ] || fail "the panel region holds $text white pixels, expected text"
corner=$(convert "$WORK/plain.png" "$WORK/shown.png" -compose difference -composite \
  -crop 340x110+0+0 +repage -threshold 0 -format '%[fx:round(mean*w*h)]' info:)
[ "$corner" -gt 300 ] || fail "the panel's corner changed in only $corner pixels"
xdotool key F1
sleep 0.5
settled_shot hidden
[ "$(pixels_differing plain hidden)" = "0" ] ||
  fail "F1 twice left $(pixels_differing plain hidden) pixels unlike the first frame"

# Moving up at top speed with the overlay on: the hull reaches from the step's start, outlined
# in white a step (about 3 pixels) below, to its unhindered end, outlined in cyan around the box.
# Screenshots are taken until one shows the box two units up, at top speed a little after its first
# unit, and not yet at the top wall, however slowly the machine runs.
moved_up() {
  shot moving
  read -r _ top _ _ <<<"$(colour_box moving "$GREEN")"
  [ "${top:-999}" -le 238 ]
}
xdotool key F1
xdotool keydown Up
wait_for 10 moved_up || fail "the box did not move up"
xdotool keyup Up
[ "$top" -gt 20 ] || fail "the box had reached the top wall (row $top) before the screenshot"
read -r gx gy gw gh <<<"$(colour_box moving "$GREEN")"
read -r hx hy hw hh <<<"$(colour_box moving "$CYAN")"
[ -n "${hh:-}" ] || fail "no cyan outline in the frame while moving"
[ "$hw" -ge 24 ] && [ "$hw" -le 27 ] && [ "$hh" -ge 24 ] && [ "$hh" -le 27 ] ||
  fail "the end outline is $hw x $hh pixels, expected the box's 25 x 25"
[ $((gx - hx)) -ge 0 ] && [ $((gx - hx)) -le 2 ] && [ $((gy - hy)) -ge 0 ] &&
  [ $((gy - hy)) -le 2 ] || fail "the end outline at $hx, $hy, the box at $gx, $gy"
# Below the box: the start's bottom edge, full width, with nothing further down.
below=$(count_colour moving "${hw}x5+${hx}+$((hy + hh))" "$WHITE")
[ "$below" -ge "$hw" ] || fail "only $below white pixels where the step's start outline must be"
[ "$(count_colour moving "${hw}x12+${hx}+$((hy + hh + 6))" "$WHITE")" = "0" ] ||
  fail "white pixels below the step's start"
# The arrow: a white column above the box's centre, 100 pixels long at top speed.
centre=$((hx + hw / 2))
arrow=$(count_colour moving "3x70+$((centre - 1))+$((hy - 80))" "$WHITE")
[ "$arrow" -ge 60 ] || fail "only $arrow white pixels where the velocity arrow must be"
# The plain frame has none of these there.
[ "$(count_colour plain "3x70+$((centre - 1))+$((hy - 80))" "$WHITE")" = "0" ] ||
  fail "white pixels above the box without the overlay"

# At rest with the overlay on and off, twice: off always gives the same frame, unlike on.
sleep 1
shot rest-on
xdotool key F1
sleep 0.5
settled_shot rest-off
xdotool key F1
sleep 0.5
xdotool key F1
sleep 0.5
settled_shot rest-off-again
[ "$(pixels_differing rest-on rest-off)" -gt 1000 ] || fail "the overlay did not show at rest"
[ "$(pixels_differing rest-off rest-off-again)" = "0" ] ||
  fail "F1 twice at rest left $(pixels_differing rest-off rest-off-again) pixels changed"
[ "$(count_colour rest-off 800x600+0+0 "$CYAN")" = "0" ] || fail "cyan left after F1 turned it off"

# Held with the desktop's auto-repeat on (a release and a press many times a second), F1 still
# toggles once a hold: on after the first and third holds, off to the pixel after the others.
# On a busy machine the frame after a release can come late, so each state is awaited: a wrong
# one (a hold that toggled an extra time) stays, and the wait runs out.
overlay_on_in() { shot "$1" && [ "$(pixels_differing rest-off "$1")" -gt 1000 ]; }
overlay_off_in() { shot "$1" && [ "$(pixels_differing rest-off "$1")" = "0" ]; }
xset r on
xset r rate 200 30
for hold in 1 2 3 4; do
  hold_key F1 1.$hold
  if [ $((hold % 2)) = 1 ]; then
    wait_for 5 overlay_on_in "held-$hold" ||
      fail "F1 held with auto-repeat (hold $hold) did not leave the overlay on"
  else
    wait_for 5 overlay_off_in "held-$hold" ||
      fail "F1 held with auto-repeat (hold $hold) did not leave the overlay off"
  fi
done
xset r off

close_and_expect_exit_zero
echo "PASS: F1 shows the panel, the hull and the arrow, F1 again gives back the plain frame, and" \
  "a held F1 toggles once"
