#!/usr/bin/env bash
# Levels as a person meets them: the arena's map, as JSON and as TMX, looks exactly like the
# built-in arena, a big generated maze follows the box with the view, and a bad file gets one
# line and no window.
# Usage: levels.sh VELTRANE CLOSE_WINDOW MAKE_MAZE LEVELS_DIR
source "$(dirname "$0")/harness.sh"
MAKE_MAZE=$3
LEVELS_DIR=$4

start_display

# The built-in arena's first frame, then the arena's map's: every pixel the same.
start_app
shot builtin
close_and_expect_exit_zero
start_app "$LEVELS_DIR/arena.tmj"
shot from-map
close_and_expect_exit_zero
difference=$(compare -metric AE "$WORK/builtin.png" "$WORK/from-map.png" null: 2>&1) || true
[ "$difference" = "0" ] || fail "levels/arena.tmj's first frame differs from the built-in arena's in $difference pixels"

# The same map saved by the editor as TMX (its own exporter makes it): the same frame again.
QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$WORK tiled --export-map tmx "$LEVELS_DIR/arena.tmj" \
  "$WORK/arena.tmx" >/dev/null 2>&1 || fail "the editor could not export the arena as TMX"
start_app "$WORK/arena.tmx"
shot from-tmx
close_and_expect_exit_zero
difference=$(compare -metric AE "$WORK/builtin.png" "$WORK/from-tmx.png" null: 2>&1) || true
[ "$difference" = "0" ] || fail "the arena as TMX's first frame differs from the built-in arena's in $difference pixels"

# A 1000 x 1000 maze whose first free tile (left of and above the centre) opens eight tiles to
# the right. The view follows the box: it stays at the window's centre while the walls move.
"$MAKE_MAZE" 1000 1000 43 "$WORK/maze.tmj" || fail "makeMaze failed"
start_app "$WORK/maze.tmj"
expect_box_at maze-start 388 288
settled_shot maze-start
# Held until the box rests against the wall: a loaded machine may hand the program the press and
# the release close together, so a fixed hold could leave it short.
xdotool keydown Right
sleep 1.5
settled_shot maze-held
xdotool keyup Right
expect_box_at maze-box 388 288
settled_shot maze-moved
moved=$(compare -metric AE "$WORK/maze-start.png" "$WORK/maze-moved.png" null: 2>&1) || true
[ "$moved" -gt 1000 ] 2>/dev/null || fail "the walls did not move past the box ($moved pixels changed)"
# Eight tiles to the right is 200 pixels at 25 pixels a unit: the start's picture, shifted
# left by that, is the new one everywhere outside the box.
convert "$WORK/maze-start.png" -crop 600x600+200+0 +repage "$WORK/start-shifted.png"
convert "$WORK/maze-moved.png" -crop 600x600+0+0 +repage "$WORK/moved-left.png"
convert "$WORK/start-shifted.png" -fill black -draw 'rectangle 180,280 220,320' "$WORK/a.png"
convert "$WORK/moved-left.png" -fill black -draw 'rectangle 180,280 220,320' \
  -draw 'rectangle 380,280 420,320' "$WORK/b.png"
convert "$WORK/a.png" -fill black -draw 'rectangle 380,280 420,320' "$WORK/a.png"
shifted=$(compare -metric AE "$WORK/a.png" "$WORK/b.png" null: 2>&1) || true
[ "$shifted" = "0" ] || fail "the maze did not scroll by exactly eight tiles ($shifted pixels differ)"
close_and_expect_exit_zero

# A bad file: one line naming it and what is wrong, exit status 2, no window, with or without
# a display to open one on.
printf '{"type":"map","orientation":"isometric","width":1,"height":1,"tilewidth":16,"tileheight":16,"layers":[]}\n' >"$WORK/bad.tmj"
expected="veltrane: $WORK/bad.tmj: orientation: only orthogonal maps are supported, not \"isometric\""
for mode in --check play; do
  for display in "$DISPLAY" ""; do
    status=0
    if [ "$mode" = play ]; then
      DISPLAY=$display "$VELTRANE" "$WORK/bad.tmj" >"$WORK/out" 2>"$WORK/err" || status=$?
    else
      DISPLAY=$display "$VELTRANE" --check "$WORK/bad.tmj" >"$WORK/out" 2>"$WORK/err" || status=$?
    fi
    [ "$status" -eq 2 ] || fail "$mode on a bad file exited with $status, expected 2"
    [ "$(cat "$WORK/err")" = "$expected" ] || fail "$mode on a bad file printed: $(cat "$WORK/err")"
    [ ! -s "$WORK/out" ] || fail "$mode on a bad file printed on standard output: $(cat "$WORK/out")"
  done
done
find_window && fail "a window appeared for a bad file"

# The summary line of a good one.
summary=$("$VELTRANE" --check "$LEVELS_DIR/arena.tmj")
[ "$summary" = "$LEVELS_DIR/arena.tmj: 9 boxes, start (0, 0), bounds (-16, -12) to (16, 12)" ] ||
  fail "--check printed: $summary"
echo "PASS: the arena's map as JSON and TMX, the following view on a big maze, a bad file"
