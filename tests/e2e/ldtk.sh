#!/usr/bin/env bash
# An LDtk project played as a person sees it: a room of its own drawn from a sheet made here (its
# wall tiles from the IntGrid layer's rules, a tile and its mirror, a tile and its vertical flip,
# two tiles stacked on one cell, one half a cell off the grid), the box at the Player entity,
# stopped by the IntGrid's block; then one of the editor's own samples, a level of a project whose
# levels are separate files, drawn as boxes and steered.
# Usage: ldtk.sh VELTRANE CLOSE_WINDOW E2E_MAPS_DIR SAMPLES_DIR
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/colours.sh"
MAPS_DIR=$3
SAMPLES_DIR=$4

COLOURS[background]="32 48 64"
COLOURS[wall]="200 100 50"
COLOURS[blue]="0 0 255"
COLOURS[white]="255 255 255"
COLOURS[red]="255 0 0"
COLOURS[dark-green]="0 128 0"
COLOURS[magenta]="255 0 255"

# The sheet: four 16-pixel tiles in a row: the wall; blue left, white right; red top, dark green
# bottom; magenta.
cp "$MAPS_DIR/room.ldtk" "$WORK/room.ldtk"
convert -size 64x16 xc:black \
  -fill 'rgb(200,100,50)' -draw 'rectangle 0,0 15,15' \
  -fill 'rgb(0,0,255)' -draw 'rectangle 16,0 23,15' -fill white -draw 'rectangle 24,0 31,15' \
  -fill 'rgb(255,0,0)' -draw 'rectangle 32,0 47,7' -fill 'rgb(0,128,0)' -draw 'rectangle 32,8 47,15' \
  -fill 'rgb(255,0,255)' -draw 'rectangle 48,0 63,15' "PNG24:$WORK/room.png" || fail "could not make the sheet"

# --check: one line per level of a project, exit 0; a level name the project lacks, one line, 2.
S=$SAMPLES_DIR/SeparateLevelFiles.ldtk
"$VELTRANE" --check "$S" >"$WORK/check.out" 2>"$WORK/check.err" || fail "--check of the sample failed"
printf '%s\n' "$S#World_Level_0: 18 boxes, start (0, 1), bounds (-7.5, -7.5) to (7.5, 7.5)" \
  "$S#World_Level_1: 20 boxes, start (0, 1), bounds (-7.5, -7.5) to (7.5, 7.5)" \
  "$S#World_Level_2: 13 boxes, start (0, 0), bounds (-7.5, -7.5) to (7.5, 7.5)" >"$WORK/check.expected"
diff "$WORK/check.expected" "$WORK/check.out" >&2 || fail "--check lines differ"
status=0
"$VELTRANE" --check "$S#Nowhere" >"$WORK/check.out" 2>"$WORK/check.err" || status=$?
[ "$status" -eq 2 ] || fail "--check of a missing level: exit status $status, expected 2"
grep -qx "veltrane: $S: no level named \"Nowhere\" (the project has \"World_Level_0\", \"World_Level_1\", \"World_Level_2\")" \
  "$WORK/check.err" || fail "--check of a missing level: $(cat "$WORK/check.err")"

start_display

# 32 x 24 cells at 25 pixels each: cell (column, row) from the top-left covers pixels 25 column
# to 25 column + 24 across and 25 row to 25 row + 24 down. The Player stands in cell (16, 12).
start_app "$WORK/room.ldtk"
[ ! -s "$WORK/app.err" ] || fail "warnings for a project whose sheet is there"
expect_box_at first 400 300
expect_pixel 400 100 background "(the level's background colour)"
expect_pixel 12 312 wall "(the left wall's tile, drawn by the IntGrid's rules)"
expect_pixel 512 312 wall "(the block's tile)"
# Row 20: the two-colour tile at column 4 and its mirror at column 6.
expect_pixel 104 512 blue "(the tile's left half)"
expect_pixel 120 512 white "(the tile's right half)"
expect_pixel 154 512 white "(the mirrored tile's left half)"
expect_pixel 170 512 blue "(the mirrored tile's right half)"
# Column 8 red over green, column 9 flipped upside down.
expect_pixel 212 504 red "(the tile's top)"
expect_pixel 212 520 dark-green "(the tile's bottom)"
expect_pixel 237 504 dark-green "(the flipped tile's top)"
expect_pixel 237 520 red "(the flipped tile's bottom)"
# Column 10: magenta under the two-colour tile painted after it.
expect_pixel 254 512 blue "(the later of two stacked tiles)"
expect_pixel 270 512 white "(the later of two stacked tiles)"
# Half a cell right of column 12: magenta from 312.5 to 337.5.
expect_pixel 305 512 background "(left of the tile off the grid)"
expect_pixel 330 512 magenta "(the tile off the grid)"

# Right: the box stops against the block at column 20, its left edge at column 19.
xdotool keydown Right
wait_for 10 box_left_edge_past 470 || fail "the box never reached the block"
sleep 0.5
xdotool keyup Right
expect_box_at stopped 475 300
close_and_expect_exit_zero

# The editor's sample: its levels in files of their own, no pictures, so drawn as boxes.
start_app "$SAMPLES_DIR/SeparateLevelFiles.ldtk#World_Level_2"
[ ! -s "$WORK/app.err" ] || fail "warnings for the sample: $(cat "$WORK/app.err")"
shot sample
boxes=$(count_colour sample 800x600+0+0 'rgb(255,128,0)')
[ "$boxes" -gt 5000 ] || fail "the sample's walls show $boxes orange pixels"
xdotool keydown Left
sleep 0.4
xdotool keyup Left
shot moved
read -r bx _ <<<"$(green_box moved)"
[ "$bx" -lt 380 ] || fail "the box did not move left: its left edge is at $bx"
close_and_expect_exit_zero
