# Colour measurements for the overlay's scripts; source it after harness.sh.

# Pixels of one colour (within 1%, see colour_mask_ops) in a region WxH+X+Y of a screenshot.
count_colour() {
  local ops
  mapfile -t ops < <(colour_mask_ops "$3")
  convert "$WORK/$1.png" -crop "$2" +repage "${ops[@]}" -format '%[fx:round(mean*w*h)]' info:
}

# The bounding box of one colour (within 1%) in a screenshot, as X Y W H.
colour_box() {
  local ops
  mapfile -t ops < <(colour_mask_ops "$2")
  convert "$WORK/$1.png" "${ops[@]}" -format '%@' info: |
    sed -E 's/^([0-9]+)x([0-9]+)\+([0-9]+)\+([0-9]+)$/\3 \4 \1 \2/'
}

GREEN='rgb(128,255,128)'
CYAN='rgb(0,255,255)'
WHITE='rgb(255,255,255)'
