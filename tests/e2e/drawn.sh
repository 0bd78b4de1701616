#!/usr/bin/env bash
# Maps drawn as their editor shows them, as a person sees them: the editor's island example with
# its dock and hammock and its outside example, no shape painted over their art, and F1's outlines of its solid boxes stopping
# at the panel; the garden played as a platformer, still drawn with its tiles, its lift moving
# over them; and a crowd whose boxes side by side show their borders.
# Usage: drawn.sh VELTRANE CLOSE_WINDOW LEVELS_DIR EXAMPLES_DIR
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/colours.sh"
LEVELS_DIR=$3
EXAMPLES_DIR=$4

FILL='rgb(255,128,0)'
YELLOW='rgb(255,255,0)'
COLOURS[backdrop]="32 32 32"
COLOURS[blue-over-backdrop]="48 64 144"

# Distinct colours in a region WxH+X+Y of a screenshot.
colours_in() {
  convert "$WORK/$1.png" -crop "$2" +repage -alpha off -unique-colors -format '%w' info:
}

start_display

# The island, its start marker made an ordinary point so that the box starts by the map's centre,
# at (0.5, 0): the view then shows world x -15 to 17 and y -11.5 to 12.5, pixel (px, py) showing
# world (px/25 - 15, 12.5 - py/25). The exit rectangle (x -8 to -5, y 7.5 to 10.5) lies over the
# dock at pixels 175 to 250 across and 50 to 125 down; the resting spot (x 4 to 7, y -3.5 to
# -2.5) by the hammock at 475 to 550 across and 375 to 400 down.
cp -r "$EXAMPLES_DIR/rpg" "$WORK/rpg"
sed -i 's/type="start"/type="marker"/' "$WORK/rpg/island.tmx"
start_app "$WORK/rpg/island.tmx"
shot island
orange=$(count_colour island 800x600+0+0 "$FILL")
[ "$orange" = "0" ] || fail "$orange pixels of the boxes' orange over the island's art"
# An orange box there would be its three colours at most.
for region in 75x75+175+50 75x25+475+375; do
  n=$(colours_in island "$region")
  [ "$n" -gt 4 ] || fail "the island's art under $region shows $n colours, not its tiles"
done

# F1: the solid boxes outlined in yellow, the dock's tiles among them: its outlines run up to the
# panel's backing (pixels 6 to 334 across, 6 to 102 down) and stop there, so that nothing yellow
# crosses its text.
xdotool key F1
sleep 0.5
shot outlined
dock=$(count_colour outlined 100x6+170+104 "$YELLOW")
[ "$dock" -gt 8 ] || fail "the dock's outlines show $dock yellow pixels just below the panel"
under=$(count_colour outlined 326x94+7+7 "$YELLOW")
[ "$under" = "0" ] || fail "$under yellow pixels on the panel, over its text"
beside=$(count_colour outlined 460x300+340+0 "$YELLOW")
[ "$beside" -gt 200 ] || fail "only $beside yellow pixels beside the panel: the shore is not outlined"
close_and_expect_exit_zero

# The editor's outside example: its solid rectangles (the Objects layer's) stand on its art, and
# none of them shows as an orange slab over it.
start_app "$EXAMPLES_DIR/orthogonal-outside.tmx.gz"
shot outside
orange=$(count_colour outside 800x600+0+0 "$FILL")
[ "$orange" = "0" ] || fail "$orange pixels of the boxes' orange over the outside example's art"
close_and_expect_exit_zero

# The garden as a platformer, with a lift: its backdrop and its half-opaque sign are its tiles'
# pixels, as without the property; the lift (x -12 to -9, y 6.5 to 7) goes right 8 tiles in 2
# seconds and back, an orange box over the backdrop in rows 125 to 137. The view is the whole map:
# pixel (px, py) shows world (px/25 - 16, 12 - py/25).
sed -e 's/"nextobjectid": 3,/"nextobjectid": 4,\n "properties": [{"name": "platformer", "type": "bool", "value": true}],/' \
  -e 's/"objects": \[/"objects": [{"id": 3, "name": "lift", "type": "platform", "x": 64, "y": 80, "width": 48, "height": 8, "rotation": 0, "visible": true, "properties": [{"name": "dx", "type": "float", "value": 8}, {"name": "steps", "type": "int", "value": 240}]},/' \
  "$LEVELS_DIR/garden.tmj" >"$WORK/garden-platformer.tmj"
cp "$LEVELS_DIR/garden.png" "$WORK/"
grep -q '"platformer"' "$WORK/garden-platformer.tmj" || fail "the map was not made a platformer's"
"$VELTRANE" --check "$WORK/garden-platformer.tmj" >/dev/null 2>"$WORK/app.err" ||
  fail "the platformer's garden does not load"
"$VELTRANE" "$WORK/garden-platformer.tmj" 2>"$WORK/app.err" &
APP_PID=$!
wait_for 20 find_window || fail "no window titled Veltrane appeared"
lift_shown() {
  shot lift
  [ "$(count_colour lift 700x12+90+126 "$FILL")" -gt 200 ]
}
wait_for 20 lift_shown || fail "no frame showed the lift over the tiles"
expect_pixel 400 100 backdrop "(the backdrop, in the platformer too)"
expect_pixel 104 512 blue-over-backdrop "(the sign's left half, in the platformer too)"
convert "$WORK/lift.png" -crop 700x12+90+126 +repage "$WORK/lift-1.png"
sleep 0.5
shot lift-later
convert "$WORK/lift-later.png" -crop 700x12+90+126 +repage "$WORK/lift-2.png"
changed=$(convert "$WORK/lift-1.png" "$WORK/lift-2.png" -compose difference -composite \
  -threshold 0 -format '%[fx:round(mean*w*h)]' info:)
[ "$changed" -gt 50 ] || fail "the lift did not move over the tiles ($changed pixels changed)"
close_and_expect_exit_zero

# A crowd of 300 in the arena: the boxes' grey interiors, each inside its darker border, so that
# boxes side by side stay apart.
start_app --crowd 300
shot crowd
fills=$(count_colour crowd 800x600+0+0 'rgb(191,191,191)')
borders=$(count_colour crowd 800x600+0+0 'rgb(102,102,102)')
[ "$fills" -gt 100000 ] || fail "the crowd's interiors show as $fills grey pixels"
[ "$borders" -gt 30000 ] || fail "the crowd's borders show as $borders pixels, expected about 50,000"
close_and_expect_exit_zero
echo "PASS: the island's art shows with no shape over it and F1's outlines stop at the panel, the" \
  "platformer's garden keeps its tiles with its lift over them, and the crowd's boxes have borders"
