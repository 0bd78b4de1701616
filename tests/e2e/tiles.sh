#!/usr/bin/env bash
# A map drawn with its own tiles, as a person sees it: levels/garden.tmj shows its backdrop, its
# walls, its signs at half opacity (one mirrored) and a tile object, with the box on top; F1
# outlines the solid boxes over the tiles; the same map without its picture warns and draws its
# tiles as boxes.
# Usage: tiles.sh VELTRANE CLOSE_WINDOW LEVELS_DIR
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/colours.sh"
LEVELS_DIR=$3

# The sheet's colours, and the signs' blue and white at half opacity over the backdrop.
COLOURS[backdrop]="32 32 32"
COLOURS[blue-over-backdrop]="48 64 144"
COLOURS[white-over-backdrop]="144 144 144"
COLOURS[bush]="40 160 60"
COLOURS[bush-top]="100 220 120"
YELLOW='rgb(255,255,0)'

start_display

# 32 x 24 cells at 25 pixels each: cell (column, row) from the top-left covers pixels
# 25 column to 25 column + 24 across and 25 row to 25 row + 24 down.
start_app "$LEVELS_DIR/garden.tmj"
[ ! -s "$WORK/app.err" ] || fail "warnings for a map whose picture is there"
shot first
expect_box_at first 388 288
expect_pixel 400 100 backdrop "(the backdrop above the box)"
expect_pixel 12 312 fill "(the left wall's tile)"
expect_pixel 1 312 border "(the left wall's tile, its border)"
expect_pixel 262 412 fill "(the platform's tile)"
expect_pixel 562 312 fill "(the block's tile)"
# The sign at column 4: blue on its left half, white on its right; mirrored at column 6.
expect_pixel 104 512 blue-over-backdrop "(the sign's left half)"
expect_pixel 120 512 white-over-backdrop "(the sign's right half)"
expect_pixel 154 512 white-over-backdrop "(the mirrored sign's left half)"
expect_pixel 170 512 blue-over-backdrop "(the mirrored sign's right half)"
# The bush, a tile object two cells a side, its light top a quarter of its height.
expect_pixel 675 479 bush-top "(the bush's top)"
expect_pixel 675 510 bush "(the bush)"
expect_pixel 640 510 backdrop "(left of the bush)"

# F1: yellow outlines on the solid boxes' edges, over the tiles: the platform's top edge (y = 400)
# and the edges between its cells; none over the backdrop in the middle of the map.
xdotool key F1
sleep 0.5
shot outlined
edges=$(count_colour outlined 200x5+150+398 "$YELLOW")
[ "$edges" -gt 150 ] || fail "the platform's top edge has $edges yellow pixels, expected its outline"
open=$(count_colour outlined 100x60+250+150 "$YELLOW")
[ "$open" = "0" ] || fail "$open yellow pixels in the open space, where nothing is solid"
xdotool key F1
close_and_expect_exit_zero

# Without its picture: one warning, and every tile of the sheet drawn as a box.
cp "$LEVELS_DIR/garden.tmj" "$WORK/garden.tmj"
start_app "$WORK/garden.tmj"
grep -qx "veltrane: $WORK/garden.png: cannot be read: No such file or directory; the tiles of tileset \"garden\" are drawn as boxes" \
  "$WORK/app.err" || fail "no warning for the missing picture: $(cat "$WORK/app.err")"
expect_pixel 412 112 fill "(a backdrop tile, drawn as a box)"
expect_pixel 400 112 border "(its left border)"
expect_pixel 12 312 fill "(a wall tile, drawn as a box)"
close_and_expect_exit_zero
