#!/bin/bash
# Running out of memory while loading is one line and exit status 2, never an abort: a map whose
# tileset names an 8 KB PNG of 16384 x 4096 pixels (a quarter of a gigabyte once decoded) is
# checked with too little address space to decode it, and once with enough.
# Usage: outOfMemory.sh VELTRANE PICTURE
set -u
veltrane=$1 picture=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$picture" "$work/huge.png"
cat >"$work/m.tmj" <<'MAP'
{"type":"map","orientation":"orthogonal","width":2,"height":2,"tilewidth":16,"tileheight":16,
 "infinite":false,"layers":[{"type":"tilelayer","width":2,"height":2,"data":[1,0,0,0]}],
 "tilesets":[{"firstgid":1,"name":"huge","tilewidth":16,"tileheight":16,"columns":1024,
              "tilecount":262144,"image":"huge.png","imagewidth":16384,"imageheight":4096}]}
MAP
status=0
(ulimit -v 200000 && exec "$veltrane" --check "$work/m.tmj") >"$work/out" 2>"$work/err" || status=$?
[ "$status" -eq 2 ] || { echo "FAIL: exit status $status, not 2: $(cat "$work/err")"; exit 1; }
[ "$(wc -l <"$work/err")" -eq 1 ] || { echo "FAIL: not one line: $(cat "$work/err")"; exit 1; }
grep -q '^veltrane: not enough memory to load the level, its pictures or the recording$' \
  "$work/err" || { echo "FAIL: the line was: $(cat "$work/err")"; exit 1; }
"$veltrane" --check "$work/m.tmj" >"$work/out" 2>"$work/err" ||
  { echo "FAIL: with enough memory: $(cat "$work/err")"; exit 1; }
echo "out of memory: $(cat "$work/err" | head -1); with enough: $(cat "$work/out")"
