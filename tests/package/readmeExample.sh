#!/usr/bin/env bash
# The README shows the collision world's example as code; it must be the file the package tests
# build and run, word for word. Usage: readmeExample.sh README EXAMPLE_FILE
set -euo pipefail
readme=$1
example=$2
name=$(basename "$example")
# The first C++ block after the paragraph that names the file.
shown=$(awk -v name="$name" '
  index($0, name) { seen = 1 }
  seen && /^```cpp$/ { inside = 1; next }
  inside && /^```$/ { exit }
  inside { print }' "$readme")
if [ "$shown" != "$(cat "$example")" ]; then
  echo "the README's example differs from $name:" >&2
  diff <(echo "$shown") "$example" >&2 || true
  exit 1
fi
echo "the README shows $name as it is"
