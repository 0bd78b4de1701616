# Shared by the end-to-end tests: a private virtual X server, the real veltrane binary in it,
# real key events from xdotool and real pixels from ImageMagick. Source it; see demo.sh.
set -euo pipefail

VELTRANE=$1
CLOSE_WINDOW=$2
WORK=$(mktemp -d "${TMPDIR:-/tmp}/veltrane-e2e.XXXXXX")
XVFB_PID=""
APP_PID=""
WINDOW=""

fail() {
  echo "FAIL: $*" >&2
  [ -f "$WORK/app.err" ] && { echo "--- veltrane's standard error:" >&2; cat "$WORK/app.err" >&2; }
  if [ -n "$XVFB_PID" ]; then
    kill -0 "$XVFB_PID" 2>/dev/null || echo "--- Xvfb is no longer running" >&2
    [ -s "$WORK/xvfb.log" ] && { echo "--- Xvfb's log:" >&2; cat "$WORK/xvfb.log" >&2; }
  fi
  exit 1
}

cleanup() {
  [ -n "$APP_PID" ] && kill -CONT "$APP_PID" 2>/dev/null && kill "$APP_PID" 2>/dev/null
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

# Polls a command until it succeeds or the seconds run out.
wait_for() {
  local seconds=$1
  shift
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.1
  done
}

# -noreset: by default the server resets when its last client leaves, and a program that connects
# during the reset is refused ("failed to open display"), as one started just after another closed.
start_display() {
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$WORK/display" 2>"$WORK/xvfb.log" &
  XVFB_PID=$!
  wait_for 20 test -s "$WORK/display" || fail "Xvfb did not start: $(cat "$WORK/xvfb.log")"
  export DISPLAY=":$(head -n 1 "$WORK/display")"
  # One press is one press: no auto-repeat while a key is held.
  xset r off
}

# Starts veltrane with the given arguments (none: the built-in arena).
start_app() {
  "$VELTRANE" "$@" 2>"$WORK/app.err" &
  APP_PID=$!
  wait_for 20 find_window || fail "no window titled Veltrane appeared"
  # Without a window manager, keys go to the window under the pointer.
  xdotool mousemove 400 300
  wait_for 20 pixel_is 400 300 green || fail "the first frame never showed the box at the centre"
}

find_window() {
  WINDOW=$(xdotool search --name '^Veltrane$' 2>/dev/null | head -n 1)
  [ -n "$WINDOW" ]
}

app_alive() { kill -0 "$APP_PID" 2>/dev/null; }

# Saves the window's content as $WORK/NAME.png.
shot() {
  import -window "$WINDOW" "$WORK/$1.png" 2>/dev/null || fail "screenshot failed"
}

# The colour of one pixel of the window as R G B, 0 to 255.
pixel() {
  local x=$1 y=$2 file=$WORK/pixel.png
  import -window "$WINDOW" -crop "1x1+$x+$y" +repage "$file" 2>/dev/null || return 1
  convert "$file" -format '%[fx:round(255*r)] %[fx:round(255*g)] %[fx:round(255*b)]' info:
}

declare -A COLOURS=(
  [black]="0 0 0"
  [border]="255 172 64"
  [fill]="255 128 0"
  [green]="128 255 128"
)

# True when the pixel is within 2 of the named colour on every channel (0.5 may round either way).
pixel_is() {
  local actual expected
  actual=$(pixel "$1" "$2") || return 1
  read -r -a a <<<"$actual"
  read -r -a e <<<"${COLOURS[$3]}"
  for i in 0 1 2; do
    local d=$((a[i] - e[i]))
    [ ${d#-} -le 2 ] || return 1
  done
}

expect_pixel() {
  pixel_is "$1" "$2" "$3" || fail "pixel ($1, $2) is $(pixel "$1" "$2"), expected $3 (${COLOURS[$3]}) $4"
}

# ImageMagick operators that turn an image into a mask of one colour: white where the pixel is
# within 1% of it (ImageMagick's distance over red, green and blue: up to 4 levels on one channel,
# or 2 on each, as a driver may round a channel a level apart), black elsewhere. A looser fuzz
# would let one channel drift by ten levels and still match. The window has no alpha channel to
# see; the unit tests check alpha.
colour_mask_ops() {
  printf '%s\n' -alpha off -fuzz 1% -fill black +opaque "$1" -fill white -opaque "$1"
}

# The bounding box of the green box in a screenshot, as X Y W H in pixels.
green_box() {
  local geometry ops
  mapfile -t ops < <(colour_mask_ops 'rgb(128,255,128)')
  geometry=$(convert "$WORK/$1.png" "${ops[@]}" -format '%@' info:)
  echo "$geometry" | sed -E 's/^([0-9]+)x([0-9]+)\+([0-9]+)\+([0-9]+)$/\3 \4 \1 \2/'
}

# Fails unless the green box starts within a pixel of column X (and row Y, when given).
expect_box_at() {
  local name=$1 x=$2 y=${3:-} box
  shot "$name"
  box=$(green_box "$name")
  read -r bx by bw bh <<<"$box"
  local dx=$((bx - x))
  [ ${dx#-} -le 1 ] || fail "$name: box at $box, expected column $x"
  if [ -n "$y" ]; then
    local dy=$((by - y))
    [ ${dy#-} -le 1 ] || fail "$name: box at $box, expected row $y"
  fi
  [ "$bw" -ge 24 ] && [ "$bw" -le 26 ] && [ "$bh" -ge 24 ] && [ "$bh" -le 26 ] ||
    fail "$name: box is $bw x $bh pixels, expected 25 x 25"
}

# True when the left edge of the green box is right of column X.
box_left_edge_past() {
  shot poll
  local box
  box=$(green_box poll)
  [ "${box%% *}" -gt "$1" ]
}

# A picture of the window once it has stopped changing: two shots in a row alike. A loaded
# machine may show a box still coasting, or a frame half copied, to a single shot.
settled_shot() {
  local name=$1 deadline=$((SECONDS + ${2:-20})) same
  shot "$name"
  while :; do
    sleep 0.2
    shot "$name.next"
    same=$(compare -metric AE "$WORK/$name.png" "$WORK/$name.next.png" null: 2>&1) || true
    [ "$same" = "0" ] && return 0
    mv "$WORK/$name.next.png" "$WORK/$name.png"
    [ $SECONDS -lt $deadline ] || fail "$name: the window kept changing for ${2:-20} seconds"
  done
}

hold_key() {
  xdotool keydown "$1"
  sleep "$2"
  xdotool keyup "$1"
}

# Closes the window as a window manager would and expects the process to exit with status 0.
close_and_expect_exit_zero() {
  "$CLOSE_WINDOW" "$WINDOW" || fail "could not send WM_DELETE_WINDOW"
  local status=0
  wait_for 10 bash -c "! kill -0 $APP_PID 2>/dev/null" || fail "still running after close"
  wait "$APP_PID" || status=$?
  APP_PID=""
  [ "$status" -eq 0 ] || fail "exit status $status after closing the window, expected 0"
}
