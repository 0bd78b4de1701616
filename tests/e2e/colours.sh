# Colour measurements for the overlay's scripts; source it after harness.sh.

# Pixels of one colour (within 3%) in a region WxH+X+Y of a screenshot.
count_colour() {
  convert "$WORK/$1.png" -crop "$2" +repage -alpha off -fuzz 3% -fill black +opaque "$3" \
    -fill white -opaque "$3" -format '%[fx:round(mean*w*h)]' info:
}

# The bounding box of one colour (within 3%) in a screenshot, as X Y W H.
colour_box() {
  convert "$WORK/$1.png" -alpha off -fuzz 3% -fill black +opaque "$2" -fill white -opaque "$2" \
    -format '%@' info: | sed -E 's/^([0-9]+)x([0-9]+)\+([0-9]+)\+([0-9]+)$/\3 \4 \1 \2/'
}

GREEN='rgb(128,255,128)'
CYAN='rgb(0,255,255)'
WHITE='rgb(255,255,255)'
