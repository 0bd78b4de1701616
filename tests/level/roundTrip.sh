#!/bin/bash
# The same map saved as TMX and as JSON gives the same level: the editor's own command-line
# exporter turns each map into the other format and back, and every version must load to the
# same boxes, bit for bit, and the same layers, cells, objects and tilesets. Run in a temporary
# folder, with copies of the maps and what they name.
# Usage: roundTrip.sh LEVELBOXES EXAMPLES_DIR LEVELS_DIR MAPS_DIR
set -u
boxes=$1 examples=$2 levels=$3 maps=$4
command -v tiled >/dev/null || { echo "tiled is not installed (Debian package tiled)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$work
cp -r "$examples"/. "$work/examples"
mkdir -p "$work/levels" && cp "$levels"/* "$work/levels/"
mkdir -p "$work/maps" && cp "$maps"/* "$work/maps/"
failures=0

# export FORMAT FROM TO: the exporter's own file, or a failure.
export_map() {
  tiled --export-map "$1" "$2" "$3" >/dev/null 2>&1 && [ -s "$3" ]
}

# Compares the boxes of each file given with those of the first.
same_boxes() {
  local first=$1
  "$boxes" "$first" >"$work/first.txt" 2>"$work/error.txt" || {
    echo "FAIL: $first does not load: $(cat "$work/error.txt")"; failures=$((failures + 1)); return; }
  shift
  for other in "$@"; do
    if ! "$boxes" "$other" >"$work/other.txt" 2>"$work/error.txt"; then
      echo "FAIL: $other does not load: $(cat "$work/error.txt")"; failures=$((failures + 1))
    elif ! cmp -s "$work/first.txt" "$work/other.txt"; then
      echo "FAIL: $other gives another level than $first:"
      diff "$work/first.txt" "$work/other.txt" | head -5
      failures=$((failures + 1))
    else
      echo "ok: $(basename "$other") = $(basename "$first"): $(head -1 "$work/first.txt" | cut -d: -f2-)"
    fi
  done
}

# TMX maps of the examples, with external tilesets and templates: to JSON and back to TMX.
for map in desert perspective_walls sewers rpg/island; do
  tmx="$work/examples/$map.tmx"
  export_map json "$tmx" "$work/examples/$map.rt.tmj" || { echo "FAIL: export of $map"; failures=$((failures + 1)); continue; }
  export_map tmx "$work/examples/$map.rt.tmj" "$work/examples/$map.rt.tmx" || { echo "FAIL: export of $map.rt.tmj"; failures=$((failures + 1)); continue; }
  same_boxes "$tmx" "$work/examples/$map.rt.tmj" "$work/examples/$map.rt.tmx"
done
# Small maps of every rule: tile collision shapes with flips, a tileset of larger tiles with
# an offset, a template, XML tile elements; an infinite map's gzip and zlib chunks.
for map in shapes infinite; do
  tmx="$work/maps/$map.tmx"
  export_map json "$tmx" "$work/maps/$map.rt.tmj" && export_map tmx "$work/maps/$map.rt.tmj" "$work/maps/$map.rt.tmx" ||
    { echo "FAIL: export of $map"; failures=$((failures + 1)); continue; }
  same_boxes "$tmx" "$work/maps/$map.rt.tmj" "$work/maps/$map.rt.tmx"
done
# Compressed example maps, unpacked first (the exporter reads them; its output is plain).
for map in orthogonal-outside; do
  gunzip -c "$work/examples/$map.tmx.gz" >"$work/examples/$map.tmx"
  export_map json "$work/examples/$map.tmx" "$work/examples/$map.rt.tmj" &&
    same_boxes "$work/examples/$map.tmx.gz" "$work/examples/$map.tmx" "$work/examples/$map.rt.tmj" ||
    { echo "FAIL: export of $map"; failures=$((failures + 1)); }
done
# Tilesets embedded, in JSON and in TMX.
export_map json "$work/examples/desert.tmx" "$work/examples/desert.embedded.tmj" --embed-tilesets
same_boxes "$work/examples/desert.tmx" "$work/examples/desert.embedded.tmj"
# The shipped JSON levels: to TMX and back to JSON.
for level in "$work"/levels/*.tmj; do
  name=${level%.tmj}
  export_map tmx "$level" "$name.rt.tmx" && export_map json "$name.rt.tmx" "$name.rt.tmj" ||
    { echo "FAIL: export of $level"; failures=$((failures + 1)); continue; }
  same_boxes "$level" "$name.rt.tmx" "$name.rt.tmj"
done
[ "$failures" -eq 0 ] || { echo "$failures failures"; exit 1; }
echo "every map gives the same level in both formats"
