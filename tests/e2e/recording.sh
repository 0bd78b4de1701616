#!/usr/bin/env bash
# Recording and replaying as a person does it: play with --record and close the window, replay
# the file headless and in the window, and hold a key during the replay that only takes over
# once it has ended. Also the one-line errors and exit status 2 for a bad recording.
# Usage: recording.sh VELTRANE CLOSE_WINDOW
source "$(dirname "$0")/harness.sh"

# Like start_app, with the program's own options.
start_app_with() {
  "$VELTRANE" "$@" 2>"$WORK/app.err" &
  APP_PID=$!
  wait_for 20 find_window || fail "no window titled Veltrane appeared"
  xdotool mousemove 400 300
}

# Bad recordings: one line naming the file, the line and the fault; exit status 2; no window.
printf 'veltrane-recording 1\n0 1 0\n0 0 0\n' >"$WORK/bad.rec"
for mode in --headless ""; do
  status=0
  "$VELTRANE" --replay "$WORK/bad.rec" $mode >"$WORK/out" 2>"$WORK/err" || status=$?
  [ "$status" -eq 2 ] || fail "bad recording $mode: exit status $status, expected 2"
  [ "$(wc -l <"$WORK/err")" -eq 1 ] && grep -q "^veltrane: $WORK/bad.rec:3: steps out of order" \
    "$WORK/err" || fail "bad recording $mode: error was: $(cat "$WORK/err")"
done
# A level that is not there: the recording's level line is named, then the level's own fault.
printf 'veltrane-recording 1\n# made by hand\nlevel nowhere.tmj\nsteps 10\n' >"$WORK/nolevel.rec"
for mode in --headless ""; do
  status=0
  "$VELTRANE" --replay "$WORK/nolevel.rec" $mode 2>"$WORK/err" || status=$?
  [ "$status" -eq 2 ] && [ "$(wc -l <"$WORK/err")" -eq 1 ] &&
    grep -q "^veltrane: $WORK/nolevel.rec:3: cannot play its level: $WORK/nowhere.tmj" "$WORK/err" ||
    fail "missing level $mode: status $status, error: $(cat "$WORK/err")"
done
status=0
"$VELTRANE" --replay "$WORK/none.rec" --headless 2>"$WORK/err" || status=$?
[ "$status" -eq 2 ] && grep -q "none.rec: cannot read" "$WORK/err" ||
  fail "missing recording: status $status, error: $(cat "$WORK/err")"

start_display

# Record: hold the right arrow until the box rests against the block right of centre (x = 4).
start_app_with --record "$WORK/run.rec"
wait_for 20 pixel_is 400 300 green || fail "the first frame never showed the box at the centre"
hold_key Right 1.5
sleep 0.5
expect_box_at recorded 475 288
# Each change is on disk while the run goes on; the length comes only at the close.
grep -qE '^[0-9]+ 1 0 0$' "$WORK/run.rec" || fail "the press is not on disk: $(cat "$WORK/run.rec")"
grep -q '^steps' "$WORK/run.rec" && fail "a steps line before the window closed"
close_and_expect_exit_zero
tail -n 1 "$WORK/run.rec" | grep -qE '^steps [0-9]+$' ||
  fail "the recording does not end with its length: $(cat "$WORK/run.rec")"
echo "recorded: $(tr '\n' ' ' <"$WORK/run.rec")"

# Headless: the same end, against the block, at rest.
line=$("$VELTRANE" --replay "$WORK/run.rec" --headless) || fail "headless replay failed"
echo "headless: $line"
[[ "$line" =~ ^steps\ [0-9]+\ position\ 3\ -0.5\ velocity\ 0\ 0\ hash\ [0-9a-f]{16}$ ]] ||
  fail "headless replay printed: $line"

# In the window: the down arrow held from the start is ignored while the replay steers the box
# to the block, then takes over and brings it down to the floor (x = 3, y = -11.5), beside the
# block rather than under it.
start_app_with --replay "$WORK/run.rec"
xdotool keydown Down
box_on_floor_at_block() {
  shot poll
  read -r bx by _ _ <<<"$(green_box poll)"
  [ "${bx:-0}" -ge 474 ] && [ "${bx:-0}" -le 476 ] && [ "${by:-0}" -ge 561 ] && [ "${by:-0}" -le 563 ]
}
wait_for 20 box_on_floor_at_block || {
  xdotool keyup Down
  fail "after the replay the box is at $(green_box poll), expected column 475 row 562"
}
xdotool keyup Down
close_and_expect_exit_zero

# On a level: the recording names it relative to its own folder, and replays from anywhere.
mkdir "$WORK/runs"
start_app_with --record "$WORK/runs/stairs.rec" "$(dirname "$0")/../../levels/stairs.tmj"
hold_key Right 0.5
close_and_expect_exit_zero
level_line=$(sed -n 2p "$WORK/runs/stairs.rec")
[[ "$level_line" =~ ^level\ \.\./.*levels/stairs\.tmj$ ]] || fail "level line: $level_line"
line=$(cd / && "$VELTRANE" --replay "$WORK/runs/stairs.rec" --headless) ||
  fail "headless replay on the level failed"
echo "on the level: $line"

# A full disk: recording to /dev/full is refused at once, one line, no window, exit status 2.
status=0
"$VELTRANE" --record /dev/full 2>"$WORK/err" || status=$?
[ "$status" -eq 2 ] && [ "$(wc -l <"$WORK/err")" -eq 1 ] &&
  grep -q "^veltrane: /dev/full: cannot write: No space left on device$" "$WORK/err" ||
  fail "recording to /dev/full: status $status, error: $(cat "$WORK/err")"

# Killed while a key is held: the right arrow, held from the left wall of a room as wide as the
# view (so the view stands still and a pixel column is a position), the box still moving when the
# program is stopped, its picture taken, and killed with SIGKILL. The replay of what was on disk
# must reach a position the box had at most half a second (7.5 units at full speed) before. (It
# may be a little past the picture: the frame on screen can be one behind the steps run.)
cat >"$WORK/room.tmj" <<'MAP'
{"type":"map","orientation":"orthogonal","width":32,"height":24,"tilewidth":16,"tileheight":16,
 "infinite":false,"layers":[{"type":"objectgroup","name":"walls","id":1,"objects":[
  {"id":1,"x":0,"y":0,"width":8,"height":384}, {"id":2,"x":504,"y":0,"width":8,"height":384},
  {"id":3,"x":0,"y":376,"width":512,"height":8}, {"id":4,"x":0,"y":0,"width":512,"height":8},
  {"id":5,"name":"start","point":true,"x":24,"y":192}]}]}
MAP
start_app_with --record "$WORK/killed.rec" "$WORK/room.tmj"
# The box's bottom-left corner starts at (-15, -0.5): column 400 + 25 * -15 = 25.
wait_for 20 pixel_is 30 300 green || fail "the first frame never showed the box at the start"
xdotool keydown Right
sleep 1.4
kill -STOP "$APP_PID"
shot killed
kill -KILL "$APP_PID"
wait "$APP_PID" 2>/dev/null || true
APP_PID=""
xdotool keyup Right
read -r bx _ <<<"$(green_box killed)"
[ "${bx:-0}" -gt 200 ] && [ "${bx:-0}" -lt 740 ] ||
  fail "the box was not on its way across the room when killed (column ${bx:-none})"
grep -q '^steps' "$WORK/killed.rec" && fail "a steps line, though the program was killed"
line=$("$VELTRANE" --replay "$WORK/killed.rec" --headless 2>"$WORK/err") ||
  fail "replay of the killed run failed"
[ ! -s "$WORK/err" ] || fail "the replay said: $(cat "$WORK/err")"
echo "killed at column $bx; replayed: $line"
replayed=$(awk '{ print $4 }' <<<"$line")
perl -e 'my ($x, $col) = @ARGV; my $shown = ($col - 400) / 25;
         exit(($x >= $shown - 7.5 && $x <= $shown + 3) ? 0 : 1)' "$replayed" "$bx" ||
  fail "the replay ends at x = $replayed, the box was at x = $(((bx - 400) / 25)) when killed"

# The recording names the boxes it was played on: on the room changed since (its right wall a
# tile further in), the replay says so in one line and still plays, to the same end.
sed -i 's/"id":2,"x":504,/"id":2,"x":488,/' "$WORK/room.tmj"
status=0
changed=$("$VELTRANE" --replay "$WORK/killed.rec" --headless 2>"$WORK/err") || status=$?
[ "$status" -eq 0 ] && [ "$changed" = "$line" ] ||
  fail "on the changed room: status $status, printed $changed"
[ "$(wc -l <"$WORK/err")" -eq 1 ] &&
  grep -q "^veltrane: $WORK/killed.rec:3: the level has changed since this was recorded" \
    "$WORK/err" || fail "on the changed room, standard error was: $(cat "$WORK/err")"
echo "changed room: $(cat "$WORK/err")"
echo "PASS"
