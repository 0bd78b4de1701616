#!/usr/bin/env bash
# The demo's OpenGL call stream, as a tool that records GL calls sees it: the real program run
# under apitrace, each frame's calls between the clear and the buffer swap compared with the
# arena's drawing, call for call. The first frame has the box at the centre; the last, after the
# right arrow was held, has it resting against the block right of centre, and every frame in
# between differs from the first only in where the box is. The arena's map, a map without
# tileset pictures, gives the same first frame, call for call.
# Usage: calls.sh VELTRANE CLOSE_WINDOW LEVELS_DIR
source "$(dirname "$0")/harness.sh"
LEVELS_DIR=$3
REAL_VELTRANE=$VELTRANE

# start_app runs $VELTRANE: here the program under the tracer, which exits with its status.
cat >"$WORK/traced.sh" <<EOF
#!/usr/bin/env bash
exec apitrace trace --output "$WORK/\${TRACE:-frames}.trace" "$REAL_VELTRANE" "\$@" 2>"$WORK/apitrace.log"
EOF
chmod +x "$WORK/traced.sh"
VELTRANE=$WORK/traced.sh

# The arena's frame, written out from its boxes: one colour before each box's four border strips
# (left, right, bottom, top), one before its interior, one before the moving box at (X, Y).
expected_frame() {
  local px=$1 py=$2
  echo "glClear(mask = GL_COLOR_BUFFER_BIT)"
  echo "glLoadIdentity()"
  echo "glOrtho(left = -16, right = 16, bottom = -12, top = 12, zNear = -1, zFar = 1)"
  echo "glBegin(mode = GL_QUADS)"
  awk -v px="$px" -v py="$py" '
    function quad(l, b, r, t) {
      printf "glVertex2f(x = %.10g, y = %.10g)\n", l, b
      printf "glVertex2f(x = %.10g, y = %.10g)\n", r, b
      printf "glVertex2f(x = %.10g, y = %.10g)\n", r, t
      printf "glVertex2f(x = %.10g, y = %.10g)\n", l, t
    }
    {
      x = $1; y = $2; w = $3; h = $4; e = 0.0625
      print "glColor4f(red = 1, green = 0.675, blue = 0.25, alpha = 1)"
      quad(x, y, x + e, y + h)
      quad(x + w - e, y, x + w, y + h)
      quad(x, y, x + w, y + e)
      quad(x, y + h - e, x + w, y + h)
      print "glColor4f(red = 1, green = 0.5, blue = 0, alpha = 1)"
      quad(x + e, y + e, x + w - e, y + h - e)
    }
    END {
      print "glColor4f(red = 0.5, green = 1, blue = 0.5, alpha = 1)"
      quad(px, py, px + 1, py + 1)
    }' <<'ARENA'
-16 -12 0.5 24
15.5 -12 0.5 24
-16 -12 32 0.5
-16 11.5 32 0.5
4 -3 4 3
-10 -1.75 1.75 1.75
-10 0 1.75 1.75
-1.75 -8 1.75 1.75
0 -8 1.75 1.75
ARENA
  echo "glEnd()"
  # freeglut's glutSwapBuffers flushes before it swaps.
  echo "glFlush()"
}

# A frame without the moving box's four corners (the lines before glEnd and glFlush).
without_box() { { head -n -6 "$1" && tail -n 2 "$1"; }; }

start_display
start_app
hold_key Right 1.5
sleep 0.5
close_and_expect_exit_zero
[ -s "$WORK/frames.trace" ] || fail "apitrace wrote no trace: $(cat "$WORK/apitrace.log")"

# Each frame's calls, numbers dropped, one file a frame: frame.1, frame.2, ...
apitrace dump --color=never "$WORK/frames.trace" 2>/dev/null |
  sed -E 's/^[0-9]+ //' |
  awk -v dir="$WORK" '
    /^glClear\(/ { n++; out = dir "/frame." n }
    /^glXSwapBuffers\(/ { out = "" }
    out != "" { print > out }
    END { print n > (dir "/frames") }'
frames=$(cat "$WORK/frames")
[ "$frames" -ge 10 ] || fail "only $frames frames were traced"

expected_frame -0.5 -0.5 >"$WORK/first.expected"
diff -u "$WORK/first.expected" "$WORK/frame.1" >"$WORK/first.diff" ||
  fail "the first frame's calls differ from the arena's: $(head -n 40 "$WORK/first.diff")"
grep -c '^glColor4f' "$WORK/frame.1" | grep -qx 19 || fail "the first frame does not set 19 colours"

expected_frame 3 -0.5 >"$WORK/last.expected"
diff -u "$WORK/last.expected" "$WORK/frame.$frames" >"$WORK/last.diff" ||
  fail "the last frame's calls, after holding the right arrow, differ: $(head -n 40 "$WORK/last.diff")"

# Every frame: the first frame's calls but for the moving box's four corners.
without_box "$WORK/first.expected" >"$WORK/fixed.expected"
moved=0
for i in $(seq 1 "$frames"); do
  without_box "$WORK/frame.$i" | cmp -s - "$WORK/fixed.expected" ||
    fail "frame $i of $frames issues other calls than the arena's"
  cmp -s "$WORK/frame.$i" "$WORK/frame.1" || moved=$((moved + 1))
done
[ "$moved" -gt 0 ] || fail "no frame shows the box moved"
echo "calls: $frames frames traced, $moved with the box moved"

# The arena's map: its first frame's calls are the built-in arena's.
TRACE=map
export TRACE
start_app "$LEVELS_DIR/arena.tmj"
close_and_expect_exit_zero
# Read to its end: a reader that stops early would fail the dump on a broken pipe.
apitrace dump --color=never "$WORK/map.trace" 2>/dev/null | sed -E 's/^[0-9]+ //' |
  awk '/^glClear\(/ { n++ } /^glXSwapBuffers\(/ { done = 1 } n == 1 && !done { print }' \
    >"$WORK/map.1"
diff -u "$WORK/first.expected" "$WORK/map.1" >"$WORK/map.diff" ||
  fail "levels/arena.tmj's first frame's calls differ from the arena's: $(head -n 40 "$WORK/map.diff")"
