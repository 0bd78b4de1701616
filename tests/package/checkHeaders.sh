#!/usr/bin/env bash
# Checks the installed headers in INCLUDE_DIR/veltrane: each declares nothing outside namespace
# veltrane (nothing leaks into a user's global namespace) and includes only standard headers and
# other installed ones (never a private header). Usage: checkHeaders.sh INCLUDE_DIR
set -euo pipefail
dir=$1
status=0
for header in "$dir"/veltrane/*.h; do
  name=veltrane/$(basename "$header")
  # Includes: <veltrane/...> ones must be installed; quoted ones would be private.
  while read -r included; do
    case "$included" in
      '<veltrane/'*) [ -f "$dir/${included:1:-1}" ] || {
          echo "$name includes $included, which is not installed" >&2; status=1; } ;;
      '<'*) ;;
      *) echo "$name includes $included, a header the package does not install" >&2; status=1 ;;
    esac
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*\([<"][^>"]*[>"]\).*/\1/p' "$header")
  # Declarations: outside every brace, only "namespace veltrane {" and its closing brace.
  awk -v name="$name" '
    { sub(/\/\/.*/, "") }
    /^[[:space:]]*#/ { next }
    {
      for (i = 1; i <= length($0); ++i) {
        c = substr($0, i, 1)
        if (c == "{") {
          if (depth == 0) {
            gsub(/^[[:space:]]+|[[:space:]]+$/, "", text)
            gsub(/[[:space:]]+/, " ", text)
            if (text != "namespace veltrane") { print name ": outside namespace veltrane: " text; bad = 1 }
            text = ""
          }
          ++depth
        } else if (c == "}") {
          --depth
        } else if (depth == 0) {
          text = text c
          if (c == ";") { print name ": outside namespace veltrane: " text; bad = 1; text = "" }
        }
      }
      text = text " "
    }
    END {
      gsub(/[[:space:]]+/, "", text)
      if (text != "") { print name ": outside namespace veltrane: " text; bad = 1 }
      exit bad
    }' "$header" >&2 || status=1
done
[ $status -eq 0 ] && echo "every installed header keeps to namespace veltrane and to installed headers"
exit $status
