#!/usr/bin/env bash
# The crowd as a person sees it: with --crowd the arena fills with grey boxes beside the green one,
# they walk on their own while the keys still steer the green box, and the overlay's panel gains a
# line with the crowd's step time and thread count.
# Usage: crowd.sh VELTRANE CLOSE_WINDOW
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/colours.sh"

GREY='rgb(191,191,191)'
BORDER_GREY='rgb(102,102,102)'

start_display
start_app --crowd 200 --threads 2

# 199 walkers of 25 x 25 pixels each, a grey interior inside a darker border; a few may stand
# where the window's edge cuts them.
shot first
grey=$(count_colour first 800x600+0+0 "$GREY")
border=$(count_colour first 800x600+0+0 "$BORDER_GREY")
[ "$grey" -gt 80000 ] || fail "the crowd's interiors show as $grey grey pixels, expected about 94,000"
[ $((grey + border)) -gt 100000 ] ||
  fail "the crowd shows as $grey grey and $border border pixels, expected about 124,000 in all"

# A second later the walk has moved them.
sleep 1
shot later
moved=$(convert "$WORK/first.png" "$WORK/later.png" -compose difference -composite \
  -threshold 0 -format '%[fx:round(mean*w*h)]' info:)
[ "$moved" -gt 2000 ] || fail "only $moved pixels changed in a second: the crowd does not walk"

# The keys still steer the green box, through the crowd's world.
box_before=$(green_box later)
hold_key Right 0.4
shot steered
box_after=$(green_box steered)
[ "$box_before" != "$box_after" ] || fail "the green box stayed at $box_before with Right held"

# The panel's seventh line: the crowd, its step time and its threads, in white text.
xdotool key F1
sleep 0.5
shot panel
text=$(count_colour panel 330x13+8+97 "$WHITE")
[ "$text" -gt 40 ] || fail "the panel's crowd line holds $text white pixels, expected text"

close_and_expect_exit_zero
echo "PASS: the crowd fills the arena in grey and walks, the keys steer the green box, and the" \
  "panel shows the crowd's line"
